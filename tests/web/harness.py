"""What the page's tests share: the built site served on 127.0.0.1 by a server that is also the
browser's only proxy (so that it sees every request the page, its workers and its service
worker make, and answers none outside the site), Debian's chromium driven headless through
chromedriver, and the command line's frames to compare with."""
import contextlib
import functools
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "web"))
import serve  # noqa: E402  the site's own server, whose headers the tests keep

SITE = os.environ.get("IE_WEB_SITE", os.path.join(ROOT, "build", "web"))
CLI = os.environ.get("IE_GIFSPLIT", os.path.join(ROOT, "build", "cli", "gifsplit"))
SHARED = os.environ.get("IE_SHARED_DIR", os.path.join(ROOT, "..", "shared"))
SUITE = os.path.realpath(os.path.join(SHARED, "gif-suite"))


class Server:
    """The site on a free port of 127.0.0.1; every request is logged, one outside it refused."""

    def __init__(self, site=SITE, isolation=True):
        self.requests = []
        self.outside = []
        self.connections = set()
        owner = self

        class Handler(serve.Handler):
            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                owner.connections.add(self.connection)

            def send_header(self, name, value):
                if isolation or not name.startswith("Cross-Origin"):
                    super().send_header(name, value)

            def note(self):
                target = urllib.parse.urlsplit(self.path)
                host = target.netloc or self.headers.get("Host", "")
                owner.requests.append((self.command, host, target.path))
                if host != owner.host:
                    owner.outside.append((self.command, self.path))
                    self.send_error(403, "outside the page's origin")
                    return False
                self.path = urllib.parse.urlunsplit(("", "", target.path, target.query, ""))
                return True

            def do_GET(self):
                if self.note():
                    super().do_GET()

            def do_HEAD(self):
                if self.note():
                    super().do_HEAD()

            def do_POST(self):
                self.note() and self.send_error(405)

            def do_CONNECT(self):
                owner.requests.append(("CONNECT", self.path, ""))
                owner.outside.append(("CONNECT", self.path))
                with contextlib.suppress(OSError):
                    self.send_error(403, "outside the page's origin")

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=site))
        self.host = "127.0.0.1:%d" % self.httpd.server_address[1]
        self.url = "http://%s/" % self.host
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        """Stops serving, the connections the browser keeps open included."""
        self.httpd.shutdown()
        self.httpd.server_close()
        for connection in list(self.connections):
            with contextlib.suppress(OSError):
                connection.shutdown(socket.SHUT_RDWR)


def chromium(server, downloads, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage",
                 # The browser's own services stay quiet, so that any request outside the site is the page's.
                 "--no-default-browser-check", "--disable-domain-reliability", "--no-pings",
                 "--disable-client-side-phishing-detection", "--disable-default-apps", "--disable-extensions",
                 "--disable-features=AutofillServerCommunication,OptimizationHints,MediaRouter,Translate,"
                 "NetworkTimeServiceQuerying,SafeBrowsing,InterestFeedContentSuggestions,CertificateTransparencyComponentUpdater",
                 "--variations-server-url=http://127.0.0.1:9/", "--disable-field-trial-config", "--homepage=about:blank", "--user-data-dir=" + profile, "--window-size=1400,1000",
                 # Every request goes through the test's server, loopback included.
                 "--proxy-server=http://" + server.host, "--proxy-bypass-list=<-loopback>"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False,
                                              "default_search_provider.enabled": False, "signin.allowed": False,
                                              "search.suggest_enabled": False, "net.network_prediction_options": 2})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    options.add_experimental_option("perfLoggingPrefs", {"enableNetwork": True, "enablePage": False})
    # The browser's home is the test's own folder: nothing is written into the user's.
    home = os.path.dirname(profile)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"))
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=env), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    driver.set_script_timeout(300)
    return driver


@contextlib.contextmanager
def page(lang="en", isolation=True):
    """A fresh browser on the served page: (driver, server, downloads folder). Without isolation
    the server sends no cross-origin isolation headers, as a plain static host."""
    work = tempfile.mkdtemp(prefix="gifsplit-web-")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    server = Server(isolation=isolation)
    driver = chromium(server, downloads, os.path.join(work, "profile"))
    try:
        driver.get(server.url + "?lang=" + lang)
        wait_ready(driver)
        yield driver, server, downloads
    finally:
        driver.quit()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


def wait_ready(driver, seconds=60):
    WebDriverWait(driver, seconds).until(lambda d: d.execute_script("return document.readyState") == "complete")


def pick_files(driver, paths):
    """Picks files with the page's file input, as a user would."""
    driver.find_element(By.ID, "files").send_keys("\n".join(os.path.abspath(p) for p in paths))


def wait_listed(driver, count, seconds=120):
    WebDriverWait(driver, seconds).until(
        lambda d: d.execute_script("return gifsplitPage.state.items.filter(i => i.frames !== undefined).length") >= count)


def set_options(driver, black=False, metadata=True, compact=False):
    for box, on in (("black", black), ("metadata", metadata), ("compact", compact)):
        element = driver.find_element(By.ID, box)
        if element.is_selected() != on:
            element.click()


def split(driver, seconds=600):
    """Presses Split GIF and waits for the summary: its data set (gifs, failed, frames, seconds)."""
    driver.execute_script("document.getElementById('summary').dataset.done = ''")
    driver.find_element(By.ID, "split").click()
    WebDriverWait(driver, seconds, poll_frequency=0.2).until(
        lambda d: d.execute_script("return document.getElementById('summary').dataset.done") == "1")
    return driver.execute_script("return Object.assign({text: document.getElementById('summary').innerText},"
                                 " document.getElementById('summary').dataset)")


def wait_download(folder, name="frames.zip", seconds=300):
    path = os.path.join(folder, name)
    deadline = time.time() + seconds
    while time.time() < deadline:
        if os.path.exists(path) and not any(n.endswith(".crdownload") for n in os.listdir(folder)):
            return path
        time.sleep(0.2)
    raise AssertionError("no %s downloaded within %d s (%s)" % (name, seconds, os.listdir(folder)))


def unzip(path, into):
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None, "a damaged entry in " + path
        z.extractall(into)
    return into


def cli_split(paths, into, black=False, extra=()):
    """The command line's frames of paths under into (gifsplit -o into --metadata)."""
    args = [CLI, "--metadata", "-o", into, *extra]
    if black:
        args.append("--remove-black-background")
    subprocess.run(args + list(paths), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    return into


def tree(folder):
    """Every file under folder but the hidden ones, by its path there."""
    out = {}
    for base, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for f in files:
            if not f.startswith("."):
                full = os.path.join(base, f)
                out[os.path.relpath(full, folder)] = full
    return out


def pixels(path):
    from PIL import Image
    with Image.open(path) as im:
        return im.size, im.convert("RGBA").tobytes()


def compare_trees(page_dir, cli_dir):
    """Differences between the page's files and the command line's: the same names, every frame's
    pixels the same, frames.json the same but for the GIF's path (the page names it by where it
    placed the GIF)."""
    problems = []
    mine, theirs = tree(page_dir), tree(cli_dir)
    if sorted(mine) != sorted(theirs):
        problems.append("files differ: only the page's %s, only the command line's %s"
                        % (sorted(set(mine) - set(theirs))[:5], sorted(set(theirs) - set(mine))[:5]))
    for name in sorted(set(mine) & set(theirs)):
        if name.endswith(".json"):
            a, b = json.load(open(mine[name])), json.load(open(theirs[name]))
            if os.path.basename(a.pop("source", "")) != os.path.basename(b.pop("source", "")):
                problems.append(name + ": another source name")
            if a != b:
                problems.append(name + ": frames.json differs")
        elif open(mine[name], "rb").read() != open(theirs[name], "rb").read() and pixels(mine[name]) != pixels(theirs[name]):
            problems.append(name + ": pixels differ")
    return problems, len(mine)


def bench_gifs():
    """The benchmark GIFs, made by bench/make-gifs.sh into build/bench-gifs (kept there)."""
    folder = os.path.join(ROOT, "build", "bench-gifs")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["sh", os.path.join(ROOT, "bench", "make-gifs.sh"), folder], check=True,
                   stdout=subprocess.DEVNULL, timeout=1200)
    return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".gif"))


def _sample_frames(count, width, height, seed, colours=16):
    """count distinct palette frames: blocks of colours with holes in colour 0."""
    from PIL import Image
    out = []
    for k in range(count):
        im = Image.new("P", (width, height), 0)
        palette = []
        for c in range(256):
            palette += [(c * 37 + seed * 11 + k * 29) % 256, (c * 91 + seed * 7) % 256, (c * 53 + k * 13) % 256] \
                if 0 < c < colours else [0, 0, 0]
        im.putpalette(palette)
        px = im.load()
        for y in range(height):
            for x in range(width):
                if (x // 4 + y // 4 + k) % 3:
                    px[x, y] = 1 + (x * 3 + y * 5 + k * 7 + seed) % (colours - 1)
        out.append(im)
    return out


@functools.lru_cache(maxsize=None)
def _samples():
    """The small GIFs the page's tests pick and drop, written by Pillow once per run: an animation
    of 4 frames over transparency with every disposal, 5 frames restored to the previous one,
    3 frames of 256 colours each, two single frames, and two frames of which the first is damaged."""
    from PIL import Image
    folder = tempfile.mkdtemp(prefix="gifsplit-web-samples-")
    __import__("atexit").register(shutil.rmtree, folder, True)

    def save(name, frames, **options):
        frames[0].save(os.path.join(folder, name), save_all=True, append_images=frames[1:], loop=0, optimize=False,
                       duration=[60 + 10 * i for i in range(len(frames))], **options)

    save("animation.gif", _sample_frames(4, 24, 16, 1), disposal=[1, 2, 1, 3], transparency=0)
    save("dispose-restore-previous.gif", _sample_frames(5, 20, 20, 2), disposal=3, transparency=0)
    save("high-color.gif", _sample_frames(3, 32, 32, 3, colours=256), disposal=1)
    save("all-reds.gif", [Image.new("RGB", (8, 8), (255, 0, 0)).convert("P")])
    save("all-blues.gif", [Image.new("RGB", (8, 8), (0, 0, 255)).convert("P")])
    # Two 2 x 1 frames, the first damaged: after its clear code comes code 7, which no table holds yet.
    screen = b"GIF89a\x02\x00\x01\x00\x80\x00\x00" + b"\xff\x00\x00\x00\x00\xff"
    frame = b"\x21\xf9\x04\x00\x05\x00\x00\x00" + b"\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02%c\x01\x00"
    with open(os.path.join(folder, "invalid-code.gif"), "wb") as damaged:
        damaged.write(screen + frame % 0x7C + frame % 0x4C + b";")
    return folder


def sample(name):
    """The path of one of the sample GIFs (see _samples)."""
    return os.path.join(_samples(), name)


def suite_gifs():
    out = []
    for base, _, files in os.walk(SUITE):
        out += [os.path.join(base, f) for f in files if f.lower().endswith(".gif")]
    return sorted(out)
