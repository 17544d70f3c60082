"""The web page in Debian's chromium, headless: GIFs picked, dropped (files and folders) and split
into frames.zip or into a folder, every frame compared with the command line's, offline after
a reload, no request outside the page's origin, both languages legible."""
import json
import os
import shutil
import tempfile

import pytest
from selenium.webdriver.common.by import By

import harness as h

# The hosts that chromium's own services ask for (sign-in, the component updater, the default
# search engine's preconnect); they carry nothing of the page's and are told apart from its
# requests, which carry its origin.
BROWSER_SERVICES = ("accounts.google.com", "update.googleapis.com", "start.duckduckgo.com",
                    "clients2.google.com", "content-autofill.googleapis.com", "optimizationguide-pa.googleapis.com")


def page_requests_outside(server):
    """What the page, its workers or its service worker asked for outside its own origin."""
    out = []
    for method, target in server.outside:
        host = target.split("/")[2] if "://" in target else target.split(":")[0]
        host = host.split(":")[0]
        if not any(host == s for s in BROWSER_SERVICES):
            out.append((method, target))
    return out


@pytest.fixture
def work():
    folder = tempfile.mkdtemp(prefix="gifsplit-web-test-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def split_and_compare(driver, server, downloads, gifs, work, black, name):
    """Picks gifs, splits them into frames.zip and compares it with gifsplit -o."""
    for f in os.listdir(downloads):
        os.remove(os.path.join(downloads, f))
    h.set_options(driver, black=black, metadata=True)
    h.pick_files(driver, gifs)
    h.wait_listed(driver, len(gifs), 900)
    summary = h.split(driver, 900)
    page_dir = h.unzip(h.wait_download(downloads), os.path.join(work, name + "-page"))
    cli_dir = h.cli_split(gifs, os.path.join(work, name + "-cli"), black=black)
    problems, files = h.compare_trees(page_dir, cli_dir)
    assert not problems, "\n".join(problems[:20])
    assert files > len(gifs), summary
    assert page_requests_outside(server) == []
    return summary


def usable_suite_gifs():
    # Same base names would share a folder and be moved apart in another order by the settle
    # rule; both splits settle them alike, but a pick of files gives no folders to tell them by.
    seen, out = set(), []
    for g in h.suite_gifs():
        if os.path.basename(g) not in seen:
            seen.add(os.path.basename(g))
            out.append(g)
    return out


@pytest.mark.parametrize("black", [False, True], ids=["plain", "black-background"])
def test_suites_split_as_the_command_line(work, black):
    if not os.path.isdir(h.SUITE):
        pytest.skip("the conformance suites are not in " + h.SUITE)
    gifs = usable_suite_gifs()
    assert len(gifs) > 90, "the conformance suites are not in " + h.SUITE
    with h.page() as (driver, server, downloads):
        split_and_compare(driver, server, downloads, gifs, work, black, "suite")


@pytest.mark.parametrize("black", [False, True], ids=["plain", "black-background"])
def test_benchmark_gifs_split_as_the_command_line(work, black):
    gifs = h.bench_gifs()
    assert len(gifs) >= 8
    with h.page() as (driver, server, downloads):
        split_and_compare(driver, server, downloads, gifs, work, black, "bench")


def make_tree(root):
    """A dropped folder: GIFs at several depths, a hidden folder, a file that is not a GIF."""
    layout = {"top/a.gif": "animation.gif", "top/sub/b.gif": "dispose-restore-previous.gif",
              "top/sub/deeper/c.GIF": "all-reds.gif", "top/.hidden/d.gif": "all-blues.gif",
              "top/notes.txt": None}
    for rel, source in layout.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if source:
            shutil.copy(h.sample(source), path)
        else:
            open(path, "w").write("not a GIF")
    return os.path.join(root, "top")


STAND_IN_DROP = """
const files = [...document.getElementById('test-files').files];
const byName = new Map(arguments[0].map((p, i) => [p, files[i]]));
// Entries as webkitGetAsEntry gives them, for the tree of paths given.
function dir(name, prefix) {
  const children = new Map();
  for (const path of byName.keys()) {
    if (!path.startsWith(prefix)) continue;
    const part = path.slice(prefix.length).split('/')[0];
    const isFile = path === prefix + part;
    if (!children.has(part)) children.set(part, isFile
      ? { isFile: true, isDirectory: false, name: part, file: (ok) => setTimeout(() => ok(byName.get(path))) }
      : dir(part, prefix + part + '/'));
  }
  let read = false;
  return { isFile: false, isDirectory: true, name, createReader: () => ({ readEntries(ok) {
    const batch = read ? [] : [...children.values()]; read = true; setTimeout(() => ok(batch)); } }) };
}
const done = arguments[arguments.length - 1];
gifsplitPage.gatherEntries([dir('top', 'top/')]).then((drops) => gifsplitPage.addDrops(drops)).then(() => done(true));
"""


def test_dropped_folder_keeps_its_tree(work):
    top = make_tree(work)
    rels = sorted(os.path.relpath(p, work) for p in h.tree(top).values()) + ["top/.hidden/d.gif"]
    cli_dir = h.cli_split([top], os.path.join(work, "cli"))
    # The command line keeps the tree under the folder; the hidden folder is not entered.
    assert sorted(h.tree(cli_dir)) == ["a/%d.png" % i for i in range(4)] + ["a/frames.json"] + [
        "sub/b/%d.png" % i for i in range(5)] + ["sub/b/frames.json", "sub/deeper/c/0.png", "sub/deeper/c/frames.json"]
    with h.page() as (driver, server, downloads):
        h.set_options(driver, metadata=True)
        # A drop of the folder, through the page's folder walk, with stand-ins for the entries.
        driver.execute_script("""const i = document.createElement('input'); i.type = 'file'; i.multiple = true;
            i.id = 'test-files'; i.hidden = true; document.body.appendChild(i);""")
        driver.find_element(By.ID, "test-files").send_keys("\n".join(os.path.join(work, r) for r in rels))
        assert driver.execute_async_script(STAND_IN_DROP, rels)
        h.wait_listed(driver, 3)
        labels = driver.execute_script("return gifsplitPage.state.items.map(i => i.label)")
        assert labels == ["top/a.gif", "top/sub/b.gif", "top/sub/deeper/c.GIF"]
        h.split(driver)
        page_dir = h.unzip(h.wait_download(downloads), os.path.join(work, "page"))
        problems, _ = h.compare_trees(page_dir, cli_dir)
        assert not problems, problems
        # The same folder picked with the folder input, split into a folder of the origin's
        # private file system: the File System Access calls a picked folder takes.
        driver.execute_async_script("""const done = arguments[0];
            navigator.storage.getDirectory().then(async (root) => {
              const out = await root.getDirectoryHandle('out', { create: true });
              gifsplitPage.useFolder(out); done(true); });""")
        driver.find_element(By.ID, "folder").send_keys(top)
        h.wait_listed(driver, 3)
        h.split(driver)
        listing = driver.execute_async_script("""const done = arguments[0];
            (async () => {
              const out = {};
              async function walk(dir, prefix) {
                for await (const [name, handle] of dir.entries()) {
                  if (handle.kind === 'directory') await walk(handle, prefix + name + '/');
                  else out[prefix + name] = Array.from(new Uint8Array(await (await handle.getFile()).arrayBuffer()));
                }
              }
              await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle('out'), '');
              return out;
            })().then(done);""")
        folder_dir = os.path.join(work, "opfs")
        for rel, data in listing.items():
            os.makedirs(os.path.dirname(os.path.join(folder_dir, rel)), exist_ok=True)
            open(os.path.join(folder_dir, rel), "wb").write(bytes(data))
        assert not any(os.path.basename(r).startswith(".") for r in listing), sorted(listing)
        problems, _ = h.compare_trees(folder_dir, cli_dir)
        assert not problems, problems
        assert page_requests_outside(server) == []


@pytest.mark.parametrize("isolation", [True, False], ids=["isolating-host", "plain-host"])
def test_offline_reload_splits(work, isolation):
    """Once loaded the page splits offline; from a host that sends no isolation headers too (the
    service worker serves them, the page loading itself once more through it)."""
    gif = h.sample("animation.gif")
    with h.page(isolation=isolation) as (driver, server, downloads):
        driver.execute_async_script("""const done = arguments[0];
            navigator.serviceWorker.ready.then(() => done(true));""")
        h.WebDriverWait(driver, 30).until(lambda d: d.execute_script(
            "return document.readyState === 'complete' && crossOriginIsolated"))
        server.stop()
        # A plain reload (the browser's reload button may skip the service worker).
        driver.execute_script("window.beforeReload = true; location.reload()")
        h.WebDriverWait(driver, 30).until(lambda d: d.execute_script(
            "return !window.beforeReload && document.readyState === 'complete'"
            " && performance.getEntriesByType('navigation')[0].workerStart > 0"))
        assert driver.execute_script("return crossOriginIsolated"), "the service worker serves no isolation headers"
        h.set_options(driver, metadata=True)
        h.pick_files(driver, [gif])
        h.wait_listed(driver, 1)
        h.split(driver)
        page_dir = h.unzip(h.wait_download(downloads), os.path.join(work, "page"))
        problems, files = h.compare_trees(page_dir, h.cli_split([gif], os.path.join(work, "cli")))
        assert not problems and files == 5, problems
        assert page_requests_outside(server) == []
        server.stop = lambda: None  # stopped already


def luminance(c):
    def linear(v):
        s = v / 255.0
        return s / 12.92 if s <= 0.04045 else ((s + 0.055) / 1.055) ** 2.4
    return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2])


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def text_contrast(shot, box):
    """The text in box against its background: the median colour there, and the pixel that differs most."""
    pixels = sorted(shot.crop(box).getdata(), key=luminance)
    if not pixels:
        return 21
    paper = pixels[len(pixels) // 2]
    return max(contrast(p, paper) for p in set(pixels))


TEXT_BOXES = """
const out = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  if (!n.textContent.trim()) continue;
  const range = document.createRange();
  range.selectNodeContents(n);
  for (const r of range.getClientRects()) {
    if (r.width < 2 || r.height < 2 || r.bottom < 0 || r.top > innerHeight) continue;
    out.push([Math.floor(r.left), Math.floor(r.top), Math.ceil(r.right), Math.ceil(r.bottom), n.textContent.trim().slice(0, 40)]);
  }
}
return out;
"""


@pytest.mark.parametrize("lang,caption", [("en", "Remove the pure black background when splitting"),
                                          ("zh", "分离GIF时去除纯黑色背景")])
def test_both_languages_are_legible(work, lang, caption):
    from PIL import Image
    gifs = [h.sample("animation.gif"), h.sample("invalid-code.gif")]
    with h.page(lang) as (driver, server, downloads):
        assert caption in driver.find_element(By.TAG_NAME, "body").text
        h.pick_files(driver, gifs)
        h.wait_listed(driver, 2)
        driver.execute_script("document.getElementById('item-1').click()")
        for state in ("listed", "split"):
            if state == "split":
                h.split(driver)
            path = os.path.join(os.environ.get("IE_TEST_OUTPUT", work), "web-%s-%s.png" % (lang, state))
            driver.save_screenshot(path)
            shot = Image.open(path).convert("RGB")
            measured = [(text, text_contrast(shot, (x0, y0, x1, y1)))
                        for x0, y0, x1, y1, text in driver.execute_script(TEXT_BOXES)]
            assert len(measured) > 20
            low = [(text, round(c, 2)) for text, c in measured if c < 4.5]
            assert not low, "%s: %s" % (path, low)
        assert page_requests_outside(server) == []


def huge_screen_gif(path):
    """An animation of two 1 x 1 images on a 65535 x 65535 screen: its frames need 16 GiB each."""
    image = b",\x00\x00\x00\x00\x01\x00\x01\x00\x00" + b"\x02\x02\x44\x01\x00"
    data = (b"GIF89a" + (65535).to_bytes(2, "little") * 2 + b"\x80\x00\x00" + b"\x00\x00\x00\xff\xff\xff"
            + image * 2 + b";")
    open(path, "wb").write(data)
    return path


def test_too_large_gif_is_refused_with_the_native_reason_and_the_page_goes_on(work):
    huge = huge_screen_gif(os.path.join(work, "huge.gif"))
    good = h.sample("animation.gif")
    cli = __import__("subprocess").run([h.CLI, "-o", os.path.join(work, "cli"), huge], capture_output=True, text=True)
    assert "is too large to split in the memory allowed (" in cli.stdout + cli.stderr
    with h.page() as (driver, server, downloads):
        h.pick_files(driver, [huge, good])
        h.wait_listed(driver, 2)
        summary = h.split(driver)
        assert summary["failed"] == "1" and summary["frames"] == "4", summary
        assert "huge.gif: is too large to split in the memory allowed (" in summary["text"], summary["text"]
        # The tab lives on and splits again.
        h.pick_files(driver, [good])
        h.wait_listed(driver, 2)
        assert h.split(driver)["frames"] == "4"


def test_stop_ends_the_run_with_whole_frames_only(work):
    from PIL import Image
    gif = [g for g in h.bench_gifs() if os.path.basename(g) == "small1000.gif"][0]
    with h.page() as (driver, server, downloads):
        h.pick_files(driver, [gif])
        h.wait_listed(driver, 1)
        driver.execute_script("document.getElementById('summary').dataset.done = ''")
        driver.find_element(By.ID, "split").click()
        h.WebDriverWait(driver, 60, poll_frequency=0.02).until(
            lambda d: d.execute_script("return +document.getElementById('run-progress').value") >= 20)
        driver.find_element(By.ID, "stop").click()
        h.WebDriverWait(driver, 60).until(
            lambda d: d.execute_script("return document.getElementById('summary').dataset.done") == "1")
        text = driver.find_element(By.ID, "summary").text
        assert "Stopped" in text and "was not split completely: the run was stopped after" in text, text
        # The GIF stays in the list for the next run.
        assert driver.execute_script("return gifsplitPage.state.items.length") == 1
        page_dir = h.unzip(h.wait_download(downloads), os.path.join(work, "page"))
        frames = sorted(os.listdir(os.path.join(page_dir, "small1000")))
        assert 20 <= len(frames) < 1000, len(frames)
        for f in frames:
            with Image.open(os.path.join(page_dir, "small1000", f)) as im:
                im.load()


def test_options_split_as_the_command_line(work):
    """Compact output, a level, a name template with a first number and chosen frames: the
    page's choices write what the command line's options write."""
    from selenium.webdriver.support.ui import Select
    gifs = [h.sample(n) for n in ("animation.gif", "dispose-restore-previous.gif", "high-color.gif")]
    with h.page() as (driver, server, downloads):
        h.set_options(driver, black=True, metadata=True, compact=True)
        for box, text in (("names", "f%03d.png"), ("start", "5"), ("frames", "1-2,-1")):
            field = driver.find_element(By.ID, box)
            field.clear()
            field.send_keys(text)
        Select(driver.find_element(By.ID, "level")).select_by_value("1")
        assert "f005.png" in driver.find_element(By.ID, "names-help").text
        h.pick_files(driver, gifs)
        h.wait_listed(driver, 3)
        h.split(driver)
        page_dir = h.unzip(h.wait_download(downloads), os.path.join(work, "page"))
    cli_dir = h.cli_split(gifs, os.path.join(work, "cli"), black=True, extra=(
        "--compact", "--compression-level", "1", "--name", "f%03d.png", "--start-number", "5", "--frames", "1-2,-1"))
    problems, files = h.compare_trees(page_dir, cli_dir)
    assert not problems, problems
    assert "animation/f006.png" in h.tree(page_dir) and "animation/f005.png" not in h.tree(page_dir)
    # Byte for byte, as the window's choices are.
    for rel, path in h.tree(page_dir).items():
        if rel.endswith(".png"):
            assert open(path, "rb").read() == open(os.path.join(cli_dir, rel), "rb").read(), rel


def test_list_marks_and_preview(work):
    """Each GIF listed with its frame count, a damaged one and a file that is not a GIF marked;
    the preview steps through the frames as the split writes them."""
    fake = os.path.join(work, "fake.gif")
    open(fake, "wb").write(b"\x89PNG\r\n\x1a\n not a GIF")
    gifs = [h.sample("animation.gif"), h.sample("invalid-code.gif"), fake]
    with h.page() as (driver, server, downloads):
        h.pick_files(driver, gifs)
        h.wait_listed(driver, 3)
        rows = [li.text for li in driver.find_elements(By.CSS_SELECTOR, "#list li")]
        assert rows[0] == "animation.gif · 4 frames", rows
        assert rows[1].endswith("damaged") and rows[2].endswith("not a GIF"), rows
        driver.execute_script("const s = document.getElementById('slider'); s.value = 2;"
                              " s.dispatchEvent(new Event('input'));")
        h.WebDriverWait(driver, 20).until(
            lambda d: d.execute_script("return document.getElementById('preview').dataset.frame") == "2")
        assert "Frame 2 (0–3) · file 2.png" in driver.find_element(By.ID, "frame-text").text
        # The canvas shows frame 2 exactly as the split writes it.
        shown = driver.execute_script("""const c = document.getElementById('preview');
            return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);""")
        cli_dir = h.cli_split(gifs[:1], os.path.join(work, "cli"))
        size, rgba = h.pixels(os.path.join(cli_dir, "animation", "2.png"))
        assert bytes(shown) == rgba
        # Delete removes the selected entry from the list.
        driver.find_element(By.ID, "list").send_keys("\ue017")
        assert len(driver.find_elements(By.CSS_SELECTOR, "#list li")) == 2
        assert page_requests_outside(server) == []
