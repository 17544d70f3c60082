"""The module at work: decoding on several threads at once, memory over long GIFs, the split of
many GIFs, and a Dask bag over GIFs."""
import json
import os
import shutil
import threading
import time

import numpy
import pytest

import gifsplit
from conftest import make_gif, run_cli


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_two_threads_decode_at_the_same_time(benchmark_gifs):
    # Thread A composes a whole GIF in one call while thread B composes frames of another one
    # call after call, noting when each of its calls starts and ends. Were the GIL held while a
    # GIF is composed, B could run no Python between A's start and end, and none of B's calls
    # could lie within A's; released, B goes on beside A (on one busy core too: the system
    # interleaves them), early and late in A's call. The compiled call is timed itself: the wrapper around it may wait for
    # the GIL afterwards, which would widen A's interval.
    path = next(g for g in benchmark_gifs if g.name == "medium.gif")
    a, b = gifsplit.open(path), gifsplit.open(path)
    b_started, a_done = threading.Event(), threading.Event()
    b_calls = []

    def run_b():
        k = 0
        while not a_done.is_set():
            t0 = time.monotonic()
            pixels, _, _ = b._native.compose_many([k % len(b)], True)
            b_calls.append((t0, time.monotonic()))
            assert len(pixels) == 1
            k += 1
            b_started.set()

    thread = threading.Thread(target=run_b)
    thread.start()
    b_started.wait()
    t0 = time.monotonic()
    pixels, _, _ = a._native.compose_many(list(range(len(a))), True)
    t1 = time.monotonic()
    a_done.set()
    thread.join()
    assert len(pixels) == len(a)
    # B's calls both early and late in A's: the GIL is not merely let go once in a while.
    span = t1 - t0
    early = [c for c in b_calls if t0 < c[0] and c[1] < t0 + 0.4 * span]
    late = [c for c in b_calls if t0 + 0.6 * span < c[0] and c[1] < t1]
    assert early and late, (f"of {len(b_calls)} frames of B, {len(early)} were composed early and {len(late)} "
                            f"late during A's {span:.3f} s")


def test_one_gif_shared_by_threads_gives_each_its_frames(benchmark_gifs):
    path = next(g for g in benchmark_gifs if g.name == "sprite-previous.gif")
    want = gifsplit.open(path).stack()
    gif = gifsplit.open(path)
    got = {}

    def read(i):
        got[i] = [(f.index, f.pixels) for f in gif.frames(slice(i, None, 4))]

    threads = [threading.Thread(target=read, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, frames in got.items():
        assert [k for k, _ in frames] == list(range(i, len(want), 4))
        assert all(numpy.array_equal(p, want[k]) for k, p in frames)


def test_memory_stays_flat_over_10000_frames_read_one_at_a_time(tmp_path):
    path = make_gif(tmp_path / "long.gif", size="96x64", rate=100, duration=100)
    gif = gifsplit.open(path)
    assert len(gif) == 10000
    frames = iter(gif)
    checksum = 0
    for _ in range(500):
        checksum += int(next(frames).pixels[0, 0, 0])
    before = rss_bytes()
    count = 500
    for frame in frames:
        checksum += int(frame.pixels[0, 0, 0])
        count += 1
    grown = rss_bytes() - before
    assert count == 10000
    # 9500 frames of 24 KiB each: kept, they would take 230 MiB.
    assert grown < 16 << 20, f"memory grew by {grown >> 20} MiB over 9500 frames"


def tree(tmp_path, benchmark_gifs):
    root = tmp_path / "tree"
    (root / "sub").mkdir(parents=True)
    for name, where in (("small100.gif", root), ("sprite-background.gif", root / "sub"), ("cartoon.gif", root / "sub")):
        shutil.copy(next(g for g in benchmark_gifs if g.name == name), where / name)
    (root / "sub" / "bad.gif").write_bytes(b"not a gif")
    return root


def without_seconds(results):
    return [{k: v for k, v in r.items() if k != "seconds"} for r in results]


def test_a_tree_split_from_a_script_is_the_command_lines(benchmark_gifs, tmp_path):
    root = tree(tmp_path, benchmark_gifs)
    missing = tmp_path / "missing.gif"
    options = dict(name="%03d.png", start_number=1, metadata=True, compact=True)
    run = gifsplit.split([root, missing], output=tmp_path / "py", **options)
    cli = run_cli("--json", "-o", tmp_path / "cli", "--name", "%03d.png", "--start-number", "1", "--metadata",
                  "--compact", root, missing)
    cli_results = [json.loads(line) for line in cli.stdout.decode().splitlines()]
    rename = lambda results: [{**r, "folder": r["folder"] and r["folder"].replace("/cli/", "/py/")} for r in results]
    assert without_seconds(run.results) == without_seconds(rename(cli_results))
    assert [r["frames_written"] for r in run.results] == [100, 0, 60, 100, 0]
    cli_errors = [line for line in cli.stderr.decode().splitlines() if line.startswith("error: ")]
    assert [f"error: {p}: {r}" for p, r in run.errors] == cli_errors
    assert run.errors[-1] == (str(missing), "does not exist") and not run.ok
    assert run.frames_written == 260
    for folder in ("py", "cli"):
        assert sorted(n for n in os.listdir(tmp_path / folder / "small100") if n.endswith(".png"))[:2] == ["001.png", "002.png"]
    again = gifsplit.split(root / "sub" / "cartoon.gif", output=tmp_path / "py2", jobs=1)
    assert again.ok and again.results[0]["frames_written"] == 60


@pytest.mark.parametrize("options,message", [
    (dict(name="x.png"), "--name"),
    (dict(jobs=0.5), "--jobs"),
    (dict(no_such_option=True), "no-such-option"),
])
def test_bad_split_options_raise_the_command_lines_message(tmp_path, options, message):
    with pytest.raises(ValueError, match=message):
        gifsplit.split([tmp_path], **options)


def test_split_takes_no_command_line_only_options(tmp_path):
    with pytest.raises(TypeError):
        gifsplit.split([tmp_path], json=True)
    run = gifsplit.split([tmp_path])
    assert run.errors == [(None, "no GIF files found in the paths given")]


def test_a_dask_bag_over_gifs(benchmark_gifs):
    bag = pytest.importorskip("dask.bag", reason="python3-dask is not installed")
    paths = [str(g) for g in benchmark_gifs if g.name.startswith(("small", "sprite"))]

    def first_frame_mean(path):
        with gifsplit.open(path) as gif:
            return float(next(iter(gif)).pixels[..., :3].mean())

    got = bag.from_sequence(paths, npartitions=len(paths)).map(first_frame_mean).compute(scheduler="threads")
    assert got == [first_frame_mean(p) for p in paths]


def test_the_split_lets_other_threads_run(benchmark_gifs, tmp_path):
    # As for the frames: a thread that only takes the time gets to run early and late during a
    # split, which it could not while the split held the GIL.
    gifs = [g for g in benchmark_gifs if g.name.startswith(("medium", "hd40"))]
    ticks, done = [], threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    thread = threading.Thread(target=tick)
    thread.start()
    t0 = time.monotonic()
    run = gifsplit.split(gifs, output=tmp_path, jobs=2)
    t1 = time.monotonic()
    done.set()
    thread.join()
    assert run.ok and len(run.results) == len(gifs)
    span = t1 - t0
    assert any(t0 < t < t0 + 0.4 * span for t in ticks) and any(t0 + 0.6 * span < t < t1 for t in ticks)


def test_the_split_takes_the_command_lines_newer_options_too(benchmark_gifs, tmp_path):
    gif = next(g for g in benchmark_gifs if g.name == "small100.gif")
    run = gifsplit.split([gif], output=tmp_path, frames="0,-1", every=None, full_canvas=True)
    assert run.ok and run.results[0]["frames_written"] == 2
    assert sorted(n for n in os.listdir(tmp_path / "small100") if n != ".gifsplit") == ["0.png", "99.png"]
    with pytest.raises(ValueError, match="needs -o DIR"):
        gifsplit.split(["-"])


def test_a_forked_child_composes_frames_as_its_parent(benchmark_gifs):
    # The parent's decoding threads are not in a child forked from it (multiprocessing's default
    # on Linux): the child composes its frames itself, the same ones, and does not hang.
    import multiprocessing

    path = str(next(g for g in benchmark_gifs if g.name == "medium.gif"))
    parent = gifsplit.open(path).stack()
    context = multiprocessing.get_context("fork")
    with context.Pool(1) as pool:
        result = pool.apply_async(_stack_sum, (path,))
        assert result.get(timeout=120) == int(parent.sum(dtype=numpy.uint64))


def _stack_sum(path):
    frames = gifsplit.open(path).stack()
    one_by_one = numpy.stack([f.pixels for f in gifsplit.open(path)])
    return int(frames.sum(dtype=numpy.uint64)) if numpy.array_equal(frames, one_by_one) else -1
