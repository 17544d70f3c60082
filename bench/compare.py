#!/usr/bin/env python3
"""Times gifsplit against ImageMagick, ffmpeg and a Pillow loop on the benchmark GIFs.

Wall time is the best of N runs; peak memory is the largest resident set of the run (wait4).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

PILLOW = r'''
import sys
from PIL import Image, ImageSequence
im = Image.open(sys.argv[1])
for i, frame in enumerate(ImageSequence.Iterator(im)):
    frame.convert("RGBA").save(f"{sys.argv[2]}/{i}.png")
'''


# Debian's python3-pil belongs to Debian's interpreter, which may not be the first on PATH.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def measure(cmd, out):
    """Runs cmd into a fresh folder out: wall seconds, CPU seconds (user + system), peak MiB."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{cmd[0]} failed: {err[-500:]}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def run(cmd, out):
    wall, _, mem = measure(cmd, out)
    return wall, mem


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gifsplit", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--window", help="window_split: times the window's job too")
    a = ap.parse_args()
    gifsplit = os.path.abspath(a.gifsplit)
    nproc = os.cpu_count() or 1
    work = tempfile.mkdtemp(prefix="gifsplit-bench-")
    pillow = os.path.join(work, "pillow_split.py")
    with open(pillow, "w") as f:
        f.write(PILLOW)
    gifs = ["medium.gif", "medium-O3.gif", "medium-interlace.gif", "small100.gif", "small1000.gif",
            "hd40.gif", "sprite-background.gif", "sprite-previous.gif"]
    results = {}
    print(f"cores: {nproc}; best of {a.runs} runs; wall seconds / peak MiB")
    for g in gifs:
        src = os.path.join(a.data, g)
        if not os.path.exists(src):
            continue
        # gifsplit writes next to its input: give it a private copy.
        stem = os.path.splitext(g)[0]
        copy = os.path.join(work, g)
        shutil.copyfile(src, copy)
        out = os.path.join(work, "out")
        tools = {
            f"gifsplit --jobs {nproc}": ([gifsplit, "--quiet", "--jobs", str(nproc), copy], os.path.join(work, stem)),
            "gifsplit --jobs 1": ([gifsplit, "--quiet", "--jobs", "1", copy], os.path.join(work, stem)),
            "convert -coalesce": (["convert", src, "-coalesce", os.path.join(out, "%d.png")], out),
            "ffmpeg": (["ffmpeg", "-v", "error", "-i", src, os.path.join(out, "%d.png")], out),
            "pillow": ([PYTHON, pillow, src, out], out),
        }
        row = {}
        for name, (cmd, dest) in tools.items():
            best = None
            for _ in range(a.runs):
                wall, mem = run(cmd, dest)
                best = (wall, mem) if best is None or wall < best[0] else best
            row[name] = best
        results[g] = row
        peers = {k: v for k, v in row.items() if not k.startswith("gifsplit")}
        fastest = min(peers, key=lambda k: peers[k][0])
        print(f"\n{g}")
        for name, (wall, mem) in row.items():
            print(f"  {name:22s} {wall:8.3f} s {mem:8.1f} MiB  x{wall / peers[fastest][0]:.2f} of {fastest}")
    print("\nTargets")
    if "small100.gif" in results and "small1000.gif" in results:
        for name in (f"gifsplit --jobs {nproc}", "gifsplit --jobs 1"):
            r = results["small1000.gif"][name][0] / results["small100.gif"][name][0]
            print(f"  1000 vs 100 frames, {name}: x{r:.2f} (target <= 12)")
    if a.window and os.path.exists(a.window):
        times = {}
        for g in ("small100.gif", "small1000.gif"):
            copy = os.path.join(work, "w-" + g)
            shutil.copyfile(os.path.join(a.data, g), copy)
            best = None
            for _ in range(a.runs):
                shutil.rmtree(os.path.splitext(copy)[0], ignore_errors=True)
                out = subprocess.run([a.window, copy], capture_output=True, text=True, check=True).stdout
                t = float(out.strip().splitlines()[-1])
                best = t if best is None or t < best else best
            times[g] = best
        print(f"  window's job: small100 {times['small100.gif']:.3f} s, small1000 {times['small1000.gif']:.3f} s:"
              f" x{times['small1000.gif'] / times['small100.gif']:.2f} (target <= 12)")
    if "medium.gif" in results:
        row = results["medium.gif"]
        peers = {k: v for k, v in row.items() if not k.startswith("gifsplit")}
        fastest = min(peers, key=lambda k: peers[k][0])
        par = row[f"gifsplit --jobs {nproc}"][0]
        one = row["gifsplit --jobs 1"][0]
        print(f"  medium.gif: fastest peer {fastest} {peers[fastest][0]:.3f} s")
        print(f"  --jobs {nproc}: {peers[fastest][0] / par:.2f}x faster (target >= 3 on 8+ cores)")
        print(f"  --jobs 1: x{one / peers[fastest][0]:.2f} of the peer (target <= 1.1)")
        print(f"  peak memory: {max(row[k][1] for k in row if k.startswith('gifsplit')):.1f} MiB (target < 64)")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
