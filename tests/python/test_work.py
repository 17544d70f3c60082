"""The module at work: decoding on several threads at once, memory over long GIFs, the split of
many GIFs, a Dask bag over GIFs, fork(), signals, and the process's share of the machine."""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest

import gifsplit
from conftest import GIFSPLIT, make_gif, run_cli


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


def test_memory_kept_for_frames_given_back_is_bounded_and_reused(benchmark_gifs):
    # Frames of 75 KiB, all of a pass kept by the caller and then dropped: the memory given back
    # is kept for the next pass (which then takes no more), within the 256 MiB kept at most.
    path = next(g for g in benchmark_gifs if g.name == "small1000.gif")
    base = rss_bytes()
    sizes = []
    for _ in range(4):
        frames = [f.pixels for f in gifsplit.open(path)]
        assert len(frames) == 1000
        del frames
        frames = gifsplit.open(path).stack()
        del frames
        sizes.append(rss_bytes())
    assert max(sizes[1:]) - sizes[0] < 16 << 20, [s >> 20 for s in sizes]
    assert sizes[-1] - base < 300 << 20, (base >> 20, [s >> 20 for s in sizes])


def test_iterations_left_half_way_leave_no_thread_behind(benchmark_gifs):
    # Each iteration composes on a thread of its own: one ended, dropped or closed early ends it.
    import gc
    path = next(g for g in benchmark_gifs if g.name == "small1000.gif")
    gif = gifsplit.open(path)
    gif.stack([0, 1])  # the module's pool is made
    before = len(os.listdir("/proc/self/task"))
    for k in range(50):
        frames = gif.frames(slice(k, None))
        next(frames)
        if k % 2:
            frames.close()
        del frames
    gc.collect()
    assert len(list(gif.frames(slice(0, 10)))) == 10
    assert len(os.listdir("/proc/self/task")) <= before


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
    (dict(base="/"), "base= places"),
])
def test_bad_split_options_raise_the_command_lines_message(tmp_path, options, message):
    with pytest.raises(ValueError, match=message):
        gifsplit.split([tmp_path], **options)


@pytest.mark.parametrize("options", [
    dict(no_such_option=True), dict(json=True), dict(quiet=True), dict(help=True),
    # Abbreviations the command line's parser would take for the long names.
    dict(files_fro="list"), dict(jso=True), dict(o="elsewhere"), dict(out="elsewhere"), dict(remove_black=True),
    dict(meta=True), dict(start=1),
])
def test_split_keywords_are_named_exactly(tmp_path, options):
    with pytest.raises(TypeError):
        gifsplit.split([tmp_path], output=tmp_path / "out", **options)
    assert not (tmp_path / "out").exists() and not (tmp_path / "elsewhere").exists()


def test_every_option_of_the_command_line_is_a_keyword_or_told_apart():
    import inspect
    import re
    usage = subprocess.run([GIFSPLIT, "--help"], capture_output=True, text=True).stdout
    long_options = {w.replace("-", "_") for w in re.findall(r"--([a-z][a-z-]*)", usage)}
    named = set(inspect.signature(gifsplit.split).parameters)
    assert long_options and long_options <= set(gifsplit._OPTIONS) | gifsplit._NOT_OPTIONS | named, long_options
    run = gifsplit.split([])
    assert run.errors == [(None, "no GIF files found in the paths given")]


def x_gifs(tmp_path, benchmark_gifs):
    """a/x.gif (100 frames) and b/x.gif (60), one name in two folders."""
    for folder, name in (("a", "small100.gif"), ("b", "cartoon.gif")):
        (tmp_path / folder).mkdir()
        shutil.copy(next(g for g in benchmark_gifs if g.name == name), tmp_path / folder / "x.gif")
    return tmp_path / "a" / "x.gif", tmp_path / "b" / "x.gif"


def pngs(folder):
    return len([n for n in os.listdir(folder) if n.endswith(".png")])


def test_gifs_of_one_name_split_in_chunks_keep_their_tree(benchmark_gifs, tmp_path, monkeypatch):
    a, b = x_gifs(tmp_path, benchmark_gifs)
    out = tmp_path / "out"
    # Two calls, each with one of them: base keeps them apart.
    for gif in (a, b):
        assert gifsplit.split([gif], output=out, base=tmp_path).ok
    assert (pngs(out / "a" / "x"), pngs(out / "b" / "x")) == (100, 60)
    # A list read from a file (--files-from), relative to the current folder by default.
    (tmp_path / "list").write_bytes(b"a/x.gif\nb/x.gif\n")
    (tmp_path / "list0").write_bytes(b"a/x.gif\0b/x.gif\0")
    monkeypatch.chdir(tmp_path)
    run = gifsplit.split(output="listed", files_from="list")
    assert run.ok and [r["folder"] for r in run.results] == ["listed/a/x/", "listed/b/x/"]
    run = gifsplit.split(output="listed0", files_from=tmp_path / "list0", null=True, base=tmp_path)
    assert run.ok and (pngs(tmp_path / "listed0" / "a" / "x"), pngs(tmp_path / "listed0" / "b" / "x")) == (100, 60)
    cli = run_cli("--json", "-o", "cli", "--files-from", "list")
    assert [json.loads(line)["folder"] for line in cli.stdout.decode().splitlines()] == ["cli/a/x/", "cli/b/x/"]
    # Outside base: refused, as the command line refuses it.
    run = gifsplit.split([a], output=out, base=tmp_path / "b")
    assert not run.ok and run.errors[0][0] == str(a)
    # Without base, a plain list: the second goes to a folder of its own, with a warning.
    run = gifsplit.split([a, b], output="flat")
    assert [r["folder"] for r in run.results] == ["flat/x/", "flat/x.gif.frames/"]
    assert run.warnings and run.warnings[0][0] == str(b)
    assert gifsplit.split(output="none", files_from=os.devnull).results == []


def test_a_dask_bag_over_gifs(benchmark_gifs):
    bag = pytest.importorskip("dask.bag", reason="python3-dask is not installed")
    paths = [str(g) for g in benchmark_gifs if g.name.startswith(("small", "sprite"))]

    def first_frame_mean(path):
        with gifsplit.open(path) as gif:
            return float(next(iter(gif)).pixels[..., :3].mean())

    got = bag.from_sequence(paths, npartitions=len(paths)).map(first_frame_mean).compute(scheduler="threads")
    assert got == [first_frame_mean(p) for p in paths]


def test_a_dask_bag_in_worker_processes_carries_a_bad_file_back(benchmark_gifs, tmp_path):
    bag = pytest.importorskip("dask.bag", reason="python3-dask is not installed")
    bad = tmp_path / "bad.gif"
    bad.write_bytes(b"not a gif")
    paths = [str(g) for g in benchmark_gifs if g.name.startswith("small")] + [str(bad)]
    with pytest.raises(gifsplit.NotAGifError) as caught:
        bag.from_sequence(paths, npartitions=len(paths)).map(_first_pixel).compute(scheduler="processes",
                                                                                    num_workers=2)
    assert caught.value.path == str(bad) and caught.value.reason == "is not a GIF file"


def test_a_dask_cluster_of_worker_processes_carries_a_bad_file_back(benchmark_gifs, tmp_path):
    distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
    bad = tmp_path / "bad.gif"
    bad.write_bytes(b"not a gif")
    good = [str(g) for g in benchmark_gifs if g.name.startswith("small")]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  worker_dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        futures = client.map(_first_pixel, good + [str(bad)], pure=False)
        distributed.wait(futures, timeout=120)
        error = futures[-1].exception()
        assert isinstance(error, gifsplit.NotAGifError) and error.path == str(bad), repr(error)
        with pytest.raises(gifsplit.NotAGifError):
            client.gather(futures)
        assert client.gather(futures, errors="skip") == [_first_pixel(p) for p in good]
        assert [f.status for f in futures] == ["finished"] * len(good) + ["error"]


def _first_pixel(path):
    with gifsplit.open(path) as gif:
        return gif[0].pixels[0, 0].tolist()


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


def test_a_gif_opened_and_read_before_fork_composes_in_the_child(benchmark_gifs):
    # The fork comes while the parent's pool decodes the frames ahead of those read, and while
    # another thread composes frames of another GIF: the child finds no lock held and no frame
    # waited for, and gives the parent's frames.
    path = str(next(g for g in benchmark_gifs if g.name == "medium.gif"))
    want = gifsplit.open(path).stack()
    checksum = int(want.sum(dtype=numpy.uint64))
    gif, busy = gifsplit.open(path), gifsplit.open(path)
    stop = threading.Event()

    def churn():
        while not stop.is_set():
            busy.stack(slice(0, 20))
            for _ in busy.frames(slice(0, 20)):
                pass

    thread = threading.Thread(target=churn)
    thread.start()
    statuses = []
    try:
        for attempt in range(10):
            frames = iter(gif)
            read = [next(frames).pixels for _ in range(3 + attempt)]
            pid = os.fork()
            if pid == 0:
                status = 1
                try:
                    rest = [f.pixels for f in frames]
                    again = gif.stack()
                    alone = gif[len(gif) - 1].pixels
                    status = 0 if (int(numpy.stack(read + rest).sum(dtype=numpy.uint64)) == checksum and
                                   numpy.array_equal(again, want) and numpy.array_equal(alone, want[-1])) else 3
                finally:
                    os._exit(status)
            deadline = time.monotonic() + 60
            while not (done := os.waitpid(pid, os.WNOHANG))[0] and time.monotonic() < deadline:
                time.sleep(0.01)
            if not done[0]:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                statuses.append("hung")
            else:
                statuses.append(os.waitstatus_to_exitcode(done[1]))
            frames.close()
    finally:
        stop.set()
        thread.join()
    assert statuses == [0] * 10


def run_script(script, *args, timeout=120, env=None):
    done = subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, env={**os.environ, **(env or {})})
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


# SIGINT 0.5 s into a call that would take many seconds: (seconds from the signal to the
# KeyboardInterrupt, what the call gave until then).
INTERRUPTED = """
import gifsplit, json, os, signal, sys, threading, time
args = sys.argv[1:]
sent = []
def interrupt():
    time.sleep(0.5)
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt).start()
t0 = time.monotonic()
try:
    if args[0] == "split":
        run = gifsplit.split(args[2:], output=args[1], jobs=1, compact=True)
        print(json.dumps({"ended": time.monotonic() - t0}))
    else:
        gif = gifsplit.open(args[1])
        if args[0] == "open":
            pass
        elif args[0] == "stack":
            gif.stack([len(gif) - 1] * 400)  # each composed from the start again
        else:
            for k in range(400):
                gif.frames([len(gif) - 1]).__next__()
        print(json.dumps({"ended": time.monotonic() - t0}))
except KeyboardInterrupt as e:
    run = getattr(e, "run", None)
    print(json.dumps({"after_signal": time.monotonic() - sent[0],
                      "results": run and [(r["path"], r["status"], r["frames_written"]) for r in run.results]}))
"""


def test_sigint_during_split_raises_keyboard_interrupt_with_the_results_so_far(benchmark_gifs, tmp_path):
    long = next(g for g in benchmark_gifs if g.name == "small1000.gif")
    gifs = []
    for i in range(10):  # seconds of work on any machine
        gifs.append(tmp_path / f"{i}.gif")
        shutil.copy(long, gifs[-1])
    out = tmp_path / "out"
    got = run_script(INTERRUPTED, "split", out, *gifs)
    assert "after_signal" in got, f"the split ended in {got['ended']:.1f} s before the signal was acted on"
    assert got["after_signal"] < 2, got
    results = got["results"]
    assert results and len(results) < len(gifs), results
    # The GIF being split when the signal came is stopped; a signal that lands between two GIFs
    # finds none being split, and the last one listed is complete.
    stopped = results[-1][1] == "stopped"
    assert all(status == "split" for _, status, _ in results[:-1]) and results[-1][1] in ("stopped", "split"), results
    # What was written stays; a later run splits the stopped GIF again and skips the complete ones.
    written = sum(n for _, _, n in results)
    assert written > 0 and sum(pngs(out / f"{i}") for i in range(len(results))) == written
    again = gifsplit.split(gifs, output=out, compact=True, skip_existing=True)
    statuses = [r["status"] for r in again.results]
    complete = len(results) - 1 if stopped else len(results)
    assert again.ok and statuses == ["skipped"] * complete + ["split"] * (len(gifs) - complete), statuses


@pytest.mark.parametrize("how", ["stack", "frames"])
def test_sigint_during_composition_raises_keyboard_interrupt(benchmark_gifs, how):
    long = next(g for g in benchmark_gifs if g.name == "small1000.gif")
    got = run_script(INTERRUPTED, how, long)
    assert "after_signal" in got, f"the call ended in {got['ended']:.1f} s before the signal was acted on"
    assert got["after_signal"] < 2, got


def test_sigint_while_a_gif_with_a_long_tail_is_opened_raises_keyboard_interrupt(tmp_path):
    # Three frames, no trailer, then a terabyte of zeros that the count of its frames steps over.
    gif = tmp_path / "tail.gif"
    frame = bytes([0x21, 0xF9, 4, 0, 5, 0, 0, 0, 0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0])
    gif.write_bytes(b"GIF89a" + bytes([2, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255]) + frame * 3)
    try:
        os.truncate(gif, 1 << 40)
    except OSError:
        pytest.skip("this file system holds no sparse file of a terabyte")
    got = run_script(INTERRUPTED, "open", gif)
    assert "after_signal" in got, f"the open ended in {got['ended']:.1f} s before the signal was acted on"
    assert got["after_signal"] < 2, got


THREADS = """
import gifsplit, json, os, sys
before = len(os.listdir("/proc/self/task"))
gifsplit.open(sys.argv[1]).stack()
print(json.dumps(len(os.listdir("/proc/self/task")) - before))
"""


def test_the_pool_takes_the_cpus_of_the_process_affinity(benchmark_gifs):
    if not shutil.which("taskset") or len(os.sched_getaffinity(0)) < 2:
        pytest.skip("taskset and two CPUs are needed to give the process fewer CPUs than the machine has")
    path = next(g for g in benchmark_gifs if g.name == "medium.gif")
    cpus = sorted(os.sched_getaffinity(0))[:2]
    done = subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), sys.executable, "-c", THREADS, str(path)],
                          capture_output=True, text=True, env={**os.environ, "OPENBLAS_NUM_THREADS": "1"}, check=True)
    assert json.loads(done.stdout) == 2


# Whether an allocation of 20 MiB comes from the heap (as it would if the allocator's mmap
# threshold had been raised past it) or is mapped on its own (glibc's default).
HEAPED = """
import ctypes, json, sys
if sys.argv[1] == "import":
    import gifsplit
libc = ctypes.CDLL(None)
libc.malloc.restype = libc.sbrk.restype = ctypes.c_void_p
block = libc.malloc(20 << 20)
print(json.dumps(block < libc.sbrk(0)))
"""


def test_importing_the_module_leaves_the_allocator_as_it_was():
    assert run_script(HEAPED, "bare") is False  # the check itself tells a mapped block
    assert run_script(HEAPED, "import") is False


def cpu_cgroup(tmp_name):
    """A new cgroup limited to 2 CPUs, and how to put a process into it: (its folder, the
    file a process's id is written to); None where no cgroup can be made here."""
    for root, limit in (("/sys/fs/cgroup", ("cpu.max", "200000 100000")),
                        ("/sys/fs/cgroup/cpu", ("cpu.cfs_quota_us", "200000"))):
        folder = pathlib.Path(root) / tmp_name
        if not (pathlib.Path(root) / "cgroup.procs").exists():
            continue  # not a cgroup file system
        try:
            folder.mkdir()
        except OSError:
            continue
        if not (folder / limit[0]).exists():  # no CPU controller there
            folder.rmdir()
            continue
        try:
            (folder / limit[0]).write_text(limit[1])
            return folder
        except OSError:
            folder.rmdir()
    return None


def test_the_pool_takes_no_more_threads_than_the_cgroups_cpu_limit(benchmark_gifs):
    if len(os.sched_getaffinity(0)) < 3:
        pytest.skip("three CPUs are needed to tell a limit of two from the machine")
    folder = cpu_cgroup(f"gifsplit-test-{os.getpid()}")
    if folder is None:
        pytest.skip("no cgroup with a CPU limit can be made here (it needs root and a writable cgroup file system)")
    path = next(g for g in benchmark_gifs if g.name == "medium.gif")
    script = f"open({str(folder / 'cgroup.procs')!r}, 'w').write(str(__import__('os').getpid()))\n" + THREADS
    try:
        done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True,
                              env={**os.environ, "OPENBLAS_NUM_THREADS": "1"}, check=True)
    finally:
        folder.rmdir()
    assert json.loads(done.stdout) == 2
