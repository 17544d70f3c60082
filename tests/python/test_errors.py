"""Refusals and damage come as exceptions with the command line's reasons; the frames that could
be read are kept; the exceptions cross to other processes; arguments are checked as Python's own
calls check them."""
import io
import multiprocessing
import os
import pickle

import numpy
import pytest

import gifsplit
from conftest import cli_frames, make_gif, run_cli


@pytest.fixture(scope="module")
def anim(tmp_path_factory):
    return make_gif(tmp_path_factory.mktemp("gif") / "anim.gif", size="64x48", duration=0.4)


def cli_reasons(path):
    """The reasons of the command line's error lines for path."""
    err = run_cli(path).stderr.decode()
    return [line.split(": ", 2)[2] for line in err.splitlines() if line.startswith("error: ")]


@pytest.mark.parametrize("content,error", [
    (b"\x89PNG\r\n\x1a\n" + bytes(40), gifsplit.NotAGifError),
    (b"", gifsplit.NotAGifError),
    (b"GIF89a\x01\x00\x01\x00\x00\x00\x00;", gifsplit.Error),   # no image
])
def test_refusals_raise_with_the_command_lines_reason(tmp_path, content, error):
    path = tmp_path / "x.gif"
    path.write_bytes(content)
    [reason] = cli_reasons(path)
    for source in (str(path), content):
        with pytest.raises(error) as caught:
            gifsplit.open(source)
        assert caught.value.reason == reason
    assert str(caught.value) == reason  # bytes without a name
    with pytest.raises(error, match=f"^{path}: "):
        gifsplit.open(path)


def test_a_file_that_cannot_be_opened_is_an_open_error(tmp_path):
    with pytest.raises(gifsplit.OpenError) as caught:
        gifsplit.open(tmp_path / "missing.gif")
    assert isinstance(caught.value, OSError) and "No such file" in caught.value.reason
    with pytest.raises(gifsplit.OpenError, match="Is a directory"):
        gifsplit.open(tmp_path)
    fifo = tmp_path / "fifo.gif"
    os.mkfifo(fifo)  # refused at once, never waited on
    with pytest.raises(gifsplit.OpenError, match="is not a regular file"):
        gifsplit.open(fifo)
    with pytest.raises(TypeError):
        gifsplit.open(12)



def test_a_truncated_gif_raises_damage_and_keeps_the_frames_read(anim, tmp_path):
    data = anim.read_bytes()
    cut = tmp_path / "cut.gif"
    cut.write_bytes(data[:len(data) * 2 // 3])
    expected, doc = cli_frames(cut, tmp_path)
    reasons = cli_reasons(cut)
    assert expected and doc["damaged"] and reasons
    # Strict: the frames before the damage come one by one, then the damaged one in the error.
    gif = gifsplit.open(cut)
    got = []
    with pytest.raises(gifsplit.DamagedError) as caught:
        for frame in gif:
            got.append(frame)
    error = caught.value
    assert error.reason == "; ".join(reasons) and error.damaged_from_frame == doc["damaged_from_frame"]
    got += error.frames
    assert len(got) == len(expected) and error.frames[0].damaged
    for frame, want in zip(got, expected):
        assert numpy.array_equal(frame.pixels, want), frame.index
    # The whole stack at once: the error holds the array read.
    with pytest.raises(gifsplit.DamagedError) as caught:
        gifsplit.open(cut).stack()
    assert numpy.array_equal(caught.value.frames, numpy.stack(expected))
    # Not strict: the frames the split writes, the reasons told afterwards.
    loose = gifsplit.open(cut, strict=False)
    assert numpy.array_equal(loose.stack(), numpy.stack(expected))
    assert loose.reasons == error.reason and loose.description["damaged"]


def test_a_gif_without_its_trailer_is_damaged_after_its_last_frame(anim, tmp_path):
    data = anim.read_bytes()
    assert data.endswith(b";")
    cut = tmp_path / "no-trailer.gif"
    cut.write_bytes(data[:-1])
    expected, _ = cli_frames(cut, tmp_path)
    gif = gifsplit.open(cut)
    got = []
    with pytest.raises(gifsplit.DamagedError, match="without its trailer") as caught:
        for frame in gif:
            got.append(frame.pixels)
    assert caught.value.frames == [] and len(got) == len(expected)
    assert numpy.array_equal(numpy.stack(got), numpy.stack(expected))


def test_a_gif_too_large_for_the_memory_allowed_raises_at_its_first_frame(tmp_path):
    import struct
    screen = struct.pack("<HH", 65535, 65535)
    data = (b"GIF89a" + screen + bytes([0x80, 0, 0]) + bytes(6) + b"," + struct.pack("<HH", 0, 0) + screen +
            b"\x00\x02\x02\x44\x01\x00;")
    path = tmp_path / "huge.gif"
    path.write_bytes(data)
    [reason] = cli_reasons(path)
    gif = gifsplit.open(path)
    with pytest.raises(gifsplit.TooLargeError) as caught:
        gif.stack()
    assert caught.value.reason == reason and isinstance(caught.value, MemoryError)
    assert list(gifsplit.open(path, strict=False)) == []
    # A frame asked for by its index is an error whether strict or not, never a bare
    # StopIteration (which a generator around it would turn into RuntimeError).
    for strict in (True, False):
        gif = gifsplit.open(path, strict=strict)
        with pytest.raises(gifsplit.TooLargeError) as caught:
            gif[0]
        assert caught.value.reason == reason

        def first_frames():
            yield gif[0]
        with pytest.raises(gifsplit.TooLargeError):
            list(first_frames())
        assert gifsplit.open(path, strict=strict).stack([]).shape == (0, 65535, 65535, 4)


def exceptions(anim):
    """One of each of the module's exceptions, as the module raises them where it can."""
    frame = gifsplit.open(anim)[0]
    return [
        gifsplit.Error("a.gif", "holds no image"),
        gifsplit.Error(None, "holds no image"),
        gifsplit.OpenError("/x/missing.gif", "does not exist"),
        gifsplit.NotAGifError("b.gif", "is not a GIF file"),
        gifsplit.TooLargeError("c.gif", "needs 16 GiB"),
        gifsplit.DamagedError("d.gif", "frame 3 is cut short", [frame], 3),
        gifsplit.DamagedError("d.gif", "frame 3 is cut short", numpy.stack([frame.pixels]), None),
    ]


def same_exception(a, b):
    assert type(a) is type(b) and str(a) == str(b) and a.args == b.args
    assert (a.path, a.reason) == (b.path, b.reason)
    if isinstance(a, gifsplit.DamagedError):
        assert a.damaged_from_frame == b.damaged_from_frame
        if isinstance(a.frames, list):
            assert [(f.index, f.info, f.damaged) for f in a.frames] == [(f.index, f.info, f.damaged) for f in b.frames]
            assert all(numpy.array_equal(f.pixels, g.pixels) for f, g in zip(a.frames, b.frames))
        else:
            assert numpy.array_equal(a.frames, b.frames)


def test_every_exception_round_trips_through_pickle(anim):
    for error in exceptions(anim):
        error.note = "set afterwards"
        for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
            back = pickle.loads(pickle.dumps(error, protocol))
            same_exception(error, back)
            assert back.note == "set afterwards"
    # As raised by the module itself.
    with pytest.raises(gifsplit.NotAGifError) as caught:
        gifsplit.open(b"not a gif at all")
    same_exception(caught.value, pickle.loads(pickle.dumps(caught.value)))


def first_frame_sum(path):
    with gifsplit.open(path) as gif:
        return int(gif[0].pixels.sum())


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_a_process_pool_carries_a_bad_file_back_as_its_exception(anim, tmp_path, method):
    bad = tmp_path / "bad.gif"
    bad.write_bytes(b"not a gif")
    paths = [str(anim), str(bad), str(anim)]
    with multiprocessing.get_context(method).Pool(2) as pool:
        with pytest.raises(gifsplit.NotAGifError) as caught:
            pool.map_async(first_frame_sum, paths).get(timeout=120)
    assert caught.value.path == str(bad) and caught.value.reason == cli_reasons(bad)[0]
    from concurrent.futures import ProcessPoolExecutor
    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context(method)) as pool:
        future = pool.submit(first_frame_sum, str(bad))
        with pytest.raises(gifsplit.NotAGifError):
            future.result(timeout=120)
        assert pool.submit(first_frame_sum, str(anim)).result(timeout=120) == first_frame_sum(anim)


@pytest.mark.parametrize("call", [
    lambda p: gifsplit.open(str(p) + "\0junk"),
    lambda p: gifsplit.open(p.read_bytes(), name="a.gif\0junk"),
    lambda p: gifsplit.imread(str(p) + "\0junk"),
    lambda p: gifsplit.split([str(p) + "\0junk"], output=p.parent / "out"),
    lambda p: gifsplit.split([p], output=str(p.parent / "o") + "\0/etc"),
    lambda p: gifsplit.split([p], output=p.parent / "out", name="%d.png\0/../x"),
    lambda p: gifsplit.split([p], output=p.parent / "out", metadata="f.json\0/../x.json"),
    lambda p: gifsplit.split([p], output=p.parent / "out", frames="0\0,1"),
    lambda p: gifsplit.split(files_from=str(p.parent / "list") + "\0x", output=p.parent / "out"),
    lambda p: gifsplit.split(files_from=p.parent / "list", output=p.parent / "out", base=str(p.parent) + "\0/x"),
])
def test_a_nul_in_a_path_or_option_is_a_value_error(anim, tmp_path, call):
    gif = tmp_path / "a.gif"
    gif.write_bytes(anim.read_bytes())
    (tmp_path / "list").write_bytes(b"a.gif\n")
    with pytest.raises(ValueError, match="null byte"):
        call(gif)
    assert sorted(os.listdir(tmp_path)) == ["a.gif", "list"]


@pytest.mark.parametrize("use", [
    len, list, iter, lambda g: g[0], lambda g: g.stack(), lambda g: list(g.frames([0])), lambda g: g.description,
    lambda g: g.durations, lambda g: g.width, lambda g: g.height, lambda g: g.frame_count, lambda g: g.reasons,
    lambda g: g.loop_count, lambda g: g.__enter__(),
])
def test_a_closed_gif_raises_value_error_on_every_use(anim, use):
    gif = gifsplit.open(anim)
    with gif:
        pass
    assert gif.closed
    with pytest.raises(ValueError, match="closed"):
        use(gif)


def test_an_iteration_ends_with_value_error_when_its_gif_is_closed(anim):
    gif = gifsplit.open(anim)
    frames = iter(gif)
    next(frames)
    gif.close()
    with pytest.raises(ValueError, match="closed"):
        next(frames)


def test_a_text_mode_file_is_a_type_error_asking_for_a_binary_one(anim):
    for source in (open(anim, "r", encoding="utf-8"), open(anim, "r", encoding="latin-1"), io.StringIO("GIF89a")):
        with pytest.raises(TypeError, match="binary file"):
            gifsplit.open(source)
    with pytest.raises(TypeError):
        gifsplit.open(12)
