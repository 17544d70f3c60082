#!/usr/bin/python3
"""The web page against the ways a page splits GIFs without it, paired in one headless chromium:
gifuct-js + OffscreenCanvas.convertToBlob, and the browser's ImageDecoder + convertToBlob, each
on as many workers as the page uses (navigator.hardwareConcurrency). Prints, for every benchmark
GIF, the median of ROUNDS runs of each (the three taken in turn in every round), the speed-ups,
the page's files compressed, the time from the drop of medium.gif to its first frame on the
screen, and how many frames of the suites' disposal and transparency cases each peer gives
exactly as the page does.

Usage: bench/web/run.py [ROUNDS]   (after ./scripts/web.sh build; runs npm ci here when needed)
"""
import base64
import gzip
import io
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import harness as h  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

CASES = ("dispose", "transparent", "background", "restore", "erase")


def bench_site():
    """The built site with the benchmark's page and gifuct-js beside it."""
    if not os.path.isdir(os.path.join(HERE, "node_modules", "gifuct-js")):
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=HERE, check=True)
    site = os.path.join(ROOT, "build", "web-bench")
    shutil.rmtree(site, ignore_errors=True)
    shutil.copytree(h.SITE, site)
    for f in ("bench.html", "peers.js", "peer-worker.js"):
        shutil.copy(os.path.join(HERE, f), site)
    for package in ("gifuct-js", "js-binary-schema-parser"):
        shutil.copytree(os.path.join(HERE, "node_modules", package, "lib"),
                        os.path.join(site, "node_modules", package, "lib"))
    return site


def compressed_size(site):
    total = 0
    for base, _, files in os.walk(site):
        for f in files:
            total += len(gzip.compress(open(os.path.join(base, f), "rb").read(), 9))
    return total


def open_page(driver, server):
    driver.get(server.url)
    h.wait_ready(driver)
    WebDriverWait(driver, 60).until(lambda d: d.execute_script("return gifsplitPage.ready()"))


def open_peers(driver, server, gifs):
    driver.get(server.url + "bench.html")
    h.wait_ready(driver)
    driver.find_element(By.ID, "gifs").send_keys("\n".join(gifs))


def page_split(driver, downloads, gif):
    for f in os.listdir(downloads):
        os.remove(os.path.join(downloads, f))
    h.pick_files(driver, [gif])
    h.wait_listed(driver, 1, 300)
    summary = h.split(driver, 1200)
    assert summary["failed"] == "0", summary
    h.wait_download(downloads)
    return float(summary["seconds"]), int(summary["frames"])


def peer_split(driver, index, method, keep=False):
    result = driver.execute_async_script(
        "runPeer(arguments[0], arguments[1], arguments[2]).then(arguments[3])", index, method, keep)
    assert "error" not in result, result
    return result


def preview_latency(driver, gif):
    driver.execute_script("gifsplitPage.state.items.length && document.getElementById('clear').click()")
    h.pick_files(driver, [gif])
    WebDriverWait(driver, 60, poll_frequency=0.05).until(lambda d: d.execute_script(
        "const i = gifsplitPage.state.items[0]; return i && i.previewMs !== undefined"))
    ms = driver.execute_script("return gifsplitPage.state.items[0].previewMs")
    driver.find_element(By.ID, "clear").click()
    return ms / 1000


def seen(path):
    """A frame's RGBA pixels with the colour of fully transparent ones left out (0, 0, 0, 0): the
    browser's canvas keeps none for them."""
    import numpy
    from PIL import Image
    with Image.open(path) as im:
        a = numpy.array(im.convert("RGBA"))
    a[a[..., 3] == 0] = 0
    return a


def same_frames(page_dir, pngs):
    import numpy
    frames = sorted((int(os.path.splitext(f)[0]), os.path.join(page_dir, f)) for f in os.listdir(page_dir)
                    if f.endswith(".png"))
    equal = 0
    for (_, path), url in zip(frames, pngs):
        theirs = seen(io.BytesIO(base64.b64decode(url.split(",", 1)[1])))
        mine = seen(path)
        if mine.shape == theirs.shape and numpy.array_equal(mine, theirs):
            equal += 1
    return equal, len(frames), len(pngs)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    gifs = h.bench_gifs()
    site = bench_site()
    work = tempfile.mkdtemp(prefix="gifsplit-web-bench-")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    server = h.Server(site)
    driver = h.chromium(server, downloads, os.path.join(work, "profile"))
    try:
        # One tab, the page or the peers loaded anew for each run (a tab in the background is
        # throttled): the times are the split's alone, from the press of the button or the call.
        open_peers(driver, server, gifs)
        workers = driver.execute_script("return navigator.hardwareConcurrency")
        print("workers: %d (navigator.hardwareConcurrency), rounds: %d, load average %.1f"
              % (workers, rounds, os.getloadavg()[0]))
        print("%-22s %7s %9s %9s %9s %8s %8s %9s %9s %9s" % ("GIF", "frames", "page s", "gifuct s", "decoder s",
                                                             "x gifuct", "x decoder", "page MB", "gifuct MB", "decoder MB"))
        for index, gif in enumerate(gifs):
            times = {"page": [], "gifuct": [], "decoder": []}
            sizes = {}
            frames = None
            for r in range(rounds):
                order = ["page", "gifuct", "decoder"][r % 3:] + ["page", "gifuct", "decoder"][:r % 3]
                for who in order:
                    if who == "page":
                        open_page(driver, server)
                        seconds, frames = page_split(driver, downloads, gif)
                        sizes["page"] = os.path.getsize(os.path.join(downloads, "frames.zip"))
                    else:
                        open_peers(driver, server, [gif])
                        result = peer_split(driver, 0, who)
                        seconds = result["seconds"]
                        sizes[who] = result["bytes"]
                    times[who].append(seconds)
            med = {k: statistics.median(v) for k, v in times.items()}
            print("%-22s %7d %9.3f %9.3f %9.3f %8.2f %8.2f %9.1f %9.1f %9.1f" % (
                os.path.basename(gif), frames, med["page"], med["gifuct"], med["decoder"],
                med["gifuct"] / med["page"], med["decoder"] / med["page"],
                sizes["page"] / 1e6, sizes["gifuct"] / 1e6, sizes["decoder"] / 1e6), flush=True)

        open_page(driver, server)
        medium = [g for g in gifs if os.path.basename(g) == "medium.gif"][0]
        latencies = [preview_latency(driver, medium) for _ in range(5)]
        print("first frame of medium.gif on the screen after the drop: median %.3f s (of %s)"
              % (statistics.median(latencies), ", ".join("%.3f" % s for s in latencies)))
        print("the page's files, gzip -9: %.2f MB (%d files)" % (compressed_size(h.SITE) / 1e6,
                                                                 sum(len(f) for _, _, f in os.walk(h.SITE))))

        cases = [g for g in h.suite_gifs() if any(c in os.path.basename(g) for c in CASES)]
        for f in os.listdir(downloads):
            os.remove(os.path.join(downloads, f))
        h.pick_files(driver, cases)
        h.wait_listed(driver, len(cases))
        h.split(driver)
        page_dir = h.unzip(h.wait_download(downloads), os.path.join(work, "cases"))
        open_peers(driver, server, cases)
        offset = 0
        print("frames as the page's (equal / page's frames / peer's frames) on the disposal and transparency cases:")
        print("%-66s %14s %14s" % ("GIF", "gifuct-js", "ImageDecoder"))
        for i, gif in enumerate(cases):
            name = os.path.splitext(os.path.basename(gif))[0]
            row = []
            for method in ("gifuct", "decoder"):
                try:
                    result = peer_split(driver, offset + i, method, keep=True)
                    row.append("%d / %d / %d" % same_frames(os.path.join(page_dir, name), result["pngs"]))
                except AssertionError as e:
                    row.append("error")
            print("%-66s %14s %14s" % (os.path.relpath(gif, h.SUITE), row[0], row[1]), flush=True)
        outside = [r for r in server.outside]
        print("requests outside the origin during the benchmark (the browser's own services included): %d" % len(outside))
    finally:
        driver.quit()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
