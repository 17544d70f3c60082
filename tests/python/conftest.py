"""What the Python module's tests share: the command line, the benchmark GIFs and the suites."""
import json
import os
import pathlib
import shutil
import subprocess

import numpy
import pytest
from PIL import Image

SOURCE = pathlib.Path(__file__).resolve().parents[2]
GIFSPLIT = os.environ.get("GIFSPLIT_BIN", str(SOURCE / "build" / "cli" / "gifsplit"))
SHARED = pathlib.Path(os.environ.get("IE_SHARED_DIR", SOURCE.parent / "shared"))
# The benchmark GIFs, made once per build folder by bench/make-gifs.sh.
BENCH_GIFS = pathlib.Path(os.environ.get("IE_BENCH_GIFS", SOURCE / "build" / "bench-gifs"))


def bench_gifs():
    """The benchmark GIFs (made on first use; None when ffmpeg or gifsicle is missing)."""
    if not (shutil.which("ffmpeg") and shutil.which("gifsicle")):
        return None
    BENCH_GIFS.mkdir(parents=True, exist_ok=True)
    subprocess.run(["sh", str(SOURCE / "bench" / "make-gifs.sh"), str(BENCH_GIFS)], check=True)
    return sorted(p for p in BENCH_GIFS.glob("*.gif") if p.name != "sprite-src.gif")


def suite_gifs():
    """The conformance suites' GIFs; empty when ../shared is absent."""
    root = SHARED / "gif-suite"
    return sorted(root.rglob("*.gif")) if root.is_dir() else []


def run_cli(*args, check=True):
    """Runs the command line; returns its CompletedProcess."""
    done = subprocess.run([GIFSPLIT, "-q", *map(str, args)], capture_output=True)
    if check and done.returncode not in (0, 1):
        raise AssertionError(f"gifsplit {args}: status {done.returncode}: {done.stderr.decode()}")
    return done


def cli_frames(gif, tmp, *options):
    """The command line's frames of gif decoded to RGBA arrays, and its frames.json."""
    out = pathlib.Path(tmp) / "out"
    run_cli("--metadata", "-o", out, *options, gif)
    folder = out / pathlib.Path(gif).stem
    meta = folder / "frames.json"
    if not meta.exists():
        return [], None
    doc = json.loads(meta.read_text(encoding="utf-8", errors="surrogateescape"))
    frames = [numpy.asarray(Image.open(folder / f["file"]).convert("RGBA")) for f in doc["frames"]]
    return frames, doc


@pytest.fixture(scope="session")
def benchmark_gifs():
    gifs = bench_gifs()
    if not gifs:
        pytest.skip("ffmpeg and gifsicle are needed to make the benchmark GIFs (scripts/install-deps.sh)")
    return gifs


def make_gif(path, size="64x48", rate=25, duration=1.0):
    """A GIF of testsrc2 frames made with ffmpeg as bench/make-gifs.sh makes them."""
    if not shutil.which("ffmpeg"):
        pytest.skip("ffmpeg is needed to make test GIFs (scripts/install-deps.sh)")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={size}:rate={rate}:duration={duration}", "-gifflags", "0", "-loop", "0",
                    str(path)], check=True)
    return pathlib.Path(path)
