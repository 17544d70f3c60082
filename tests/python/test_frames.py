"""The module's frames and description are the command line's: its PNGs decoded and its frames.json."""
import io
import pathlib

import numpy
import pytest

import gifsplit
from conftest import cli_frames, suite_gifs


def without_files(doc):
    doc = dict(doc)
    doc["frames"] = [{k: v for k, v in f.items() if k != "file"} for f in doc["frames"]]
    return doc


def check_same_as_cli(gif_path, tmp, remove_black=False):
    """The module's frames of gif_path (read as the split reads it, damage kept) against the
    command line's; returns the number of frames compared."""
    expected, doc = cli_frames(gif_path, tmp, *(["-b"] if remove_black else []))
    try:
        gif = gifsplit.open(str(gif_path), strict=False, remove_black_background=remove_black)
    except gifsplit.Error as e:
        assert not expected, f"{gif_path}: the command line wrote frames, the module refused: {e}"
        return 0
    with gif:
        frames = list(gif)
        assert len(frames) == len(expected), gif_path
        for frame, want in zip(frames, expected):
            assert frame.pixels.dtype == numpy.uint8 and frame.pixels.shape == want.shape, (gif_path, frame.index)
            assert numpy.array_equal(frame.pixels, want), f"{gif_path}: frame {frame.index} differs"
        description = gif.description
    if doc is None:
        return 0
    # frames.json lists the frames written; the description every frame of the GIF.
    written = without_files(doc)
    assert description["frames"][:len(written["frames"])] == written["frames"], gif_path
    assert {**description, "frames": None} == {**written, "frames": None}, gif_path
    assert [f.info for f in frames] == written["frames"], gif_path
    return len(frames)


def test_benchmark_gifs_give_the_command_lines_frames(benchmark_gifs, tmp_path):
    for i, gif in enumerate(benchmark_gifs):
        assert check_same_as_cli(gif, tmp_path / str(i)) > 0, gif


@pytest.mark.parametrize("name", ["medium.gif", "sprite-background.gif", "mosaic-bare.gif"])
def test_black_background_removal_is_the_command_lines(benchmark_gifs, tmp_path, name):
    gif = next(g for g in benchmark_gifs if g.name == name)
    assert check_same_as_cli(gif, tmp_path, remove_black=True) > 0


def test_suite_gifs_give_the_command_lines_frames(tmp_path):
    gifs = suite_gifs()
    if not gifs:
        pytest.skip("the GIF conformance suites (../shared/gif-suite) are absent")
    compared = sum(check_same_as_cli(g, tmp_path / str(i)) for i, g in enumerate(gifs))
    assert compared > len(gifs)


def test_every_source_kind_gives_the_same_frames(benchmark_gifs):
    path = next(g for g in benchmark_gifs if g.name == "sprite-previous.gif")
    data = path.read_bytes()
    want = gifsplit.open(path).stack()
    sources = {"str": str(path), "pathlib": pathlib.Path(path), "bytes": data, "bytearray": bytearray(data),
               "memoryview": memoryview(data), "file": open(path, "rb"), "BytesIO": io.BytesIO(data)}
    for kind, source in sources.items():
        with gifsplit.open(source) as gif:
            assert numpy.array_equal(gif.stack(), want), kind
            assert numpy.array_equal(numpy.stack([f.pixels for f in gif]), want), kind
            assert gif.description["frames"] == gifsplit.open(path).description["frames"], kind
    assert gifsplit.open(data).description["source"] is None
    assert gifsplit.open(open(path, "rb")).description["source"] == str(path)


@pytest.mark.parametrize("frames,every,indices", [
    (None, None, list(range(40))),
    (0, None, [0]),
    (-1, None, [39]),
    ([0, 5, 39], None, [0, 5, 39]),
    ([7, 3], None, [7, 3]),            # backwards: composed from the start again
    (slice(10, 21), None, list(range(10, 21))),
    (None, 10, [0, 10, 20, 30]),
    (slice(1, None), 10, [1, 11, 21, 31]),
])
def test_selections_are_the_same_frames(benchmark_gifs, frames, every, indices):
    path = next(g for g in benchmark_gifs if g.name == "hd40.gif")
    full = gifsplit.open(path).stack()
    gif = gifsplit.open(path)
    chosen = list(gif.frames(frames, every))
    assert [f.index for f in chosen] == indices
    for f in chosen:
        assert numpy.array_equal(f.pixels, full[f.index]), f.index
    assert numpy.array_equal(gif.stack(frames, every), full[indices])


@pytest.mark.parametrize("bad", [40, -41, [0, 40]])
def test_a_frame_out_of_range_is_an_index_error(benchmark_gifs, bad):
    gif = gifsplit.open(next(g for g in benchmark_gifs if g.name == "hd40.gif"))
    with pytest.raises(IndexError):
        list(gif.frames(bad))
