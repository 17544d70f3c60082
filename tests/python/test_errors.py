"""Refusals and damage come as exceptions with the command line's reasons; the frames that could
be read are kept."""
import os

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
    with pytest.raises(TypeError):
        gifsplit.open(open(__file__, "r"))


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
