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


def one_image_gif(path):
    """A GIF of one 6 x 4 image at (3, 2) on a 16 x 10 screen, with a transparent colour: Pillow
    writes the image, its screen is then made larger and the image moved."""
    from PIL import Image
    image = Image.new("P", (6, 4))
    image.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    image.putdata([(x + y) % 4 for y in range(4) for x in range(6)])
    buffer = io.BytesIO()
    image.save(buffer, "GIF", transparency=0)
    data = bytearray(buffer.getvalue())
    data[6:10] = (16).to_bytes(2, "little") + (10).to_bytes(2, "little")
    at = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    while data[at] == 0x21:  # extensions: their blocks up to the terminator
        at += 2
        while data[at]:
            at += data[at] + 1
        at += 1
    assert data[at] == 0x2C
    data[at + 1:at + 5] = (3).to_bytes(2, "little") + (2).to_bytes(2, "little")
    path.write_bytes(bytes(data))
    return path


@pytest.mark.parametrize("name", ["sprite-previous.gif", "mosaic-bare.gif", "one-image"])
def test_imread_durations_and_full_canvas_are_the_command_lines(benchmark_gifs, tmp_path, name):
    if name == "one-image":
        path = one_image_gif(tmp_path / "one.gif")
    else:
        path = next(g for g in benchmark_gifs if g.name == name)
    for full_canvas in (False, True):
        expected, doc = cli_frames(path, tmp_path / str(full_canvas), *(["--full-canvas"] if full_canvas else []))
        want = numpy.stack(expected)
        got = gifsplit.imread(path, full_canvas=full_canvas)
        assert got.dtype == numpy.uint8 and numpy.array_equal(got, want), full_canvas
        for index in (0, -1, numpy.int64(len(expected) - 1)):
            assert numpy.array_equal(gifsplit.imread(path, index=index, full_canvas=full_canvas), want[index])
        assert numpy.array_equal(gifsplit.imread(path, index=[0, -1], full_canvas=full_canvas), want[[0, -1]])
        with gifsplit.open(path, full_canvas=full_canvas) as gif:
            assert numpy.array_equal(numpy.stack([f.pixels for f in gif]), want)
            assert gif.stack([]).shape == (0, *want.shape[1:])
            durations = gif.durations
            assert durations.dtype == numpy.int64 and durations.tolist() == [f["delay_ms"] for f in doc["frames"]]
            assert gif.description == without_files(doc), full_canvas
    if name == "one-image":
        assert gifsplit.imread(path).shape == (1, 4, 6, 4)
        assert gifsplit.imread(path, full_canvas=True).shape == (1, 10, 16, 4)


@pytest.mark.parametrize("frames,indices", [
    (numpy.array([0, 5, 39]), [0, 5, 39]),
    (numpy.array([-1, 2], dtype=numpy.int32), [39, 2]),
    (numpy.int64(7), [7]),
    (numpy.array(3), [3]),
    (range(2, 40, 19), [2, 21]),
    ((numpy.uint8(1), 4), [1, 4]),
    ([], []),
])
def test_numpy_integers_and_index_arrays_choose_frames(benchmark_gifs, frames, indices):
    path = next(g for g in benchmark_gifs if g.name == "hd40.gif")
    gif = gifsplit.open(path)
    full = gif.stack()
    assert [f.index for f in gif.frames(frames)] == indices
    assert numpy.array_equal(gif.stack(frames), full[indices])
    if isinstance(frames, numpy.integer):
        assert numpy.array_equal(gif[frames].pixels, full[indices[0]])


@pytest.mark.parametrize("bad,told", [(-41, "frame -41 "), (40, "frame 40 "), (numpy.int64(-50), "frame -50 ")])
def test_an_index_error_names_the_index_given(benchmark_gifs, bad, told):
    gif = gifsplit.open(next(g for g in benchmark_gifs if g.name == "hd40.gif"))
    for call in (lambda: gif[bad], lambda: gif.stack([0, bad]), lambda: gif.frames([bad])):
        with pytest.raises(IndexError, match=f"^{told}of a GIF of 40 frame"):
            call()


def test_iterations_of_one_gif_may_interleave(benchmark_gifs):
    # Two iterators of one GIF read side by side on one thread, a third left open half way.
    path = next(g for g in benchmark_gifs if g.name == "sprite-previous.gif")
    gif = gifsplit.open(path)
    full = gif.stack()
    left_open = iter(gif)
    next(left_open)
    pairs = list(zip(gif, gif.frames(slice(None, None, -1))))
    assert len(pairs) == len(full)
    for a, b in pairs:
        assert numpy.array_equal(a.pixels, full[a.index]) and numpy.array_equal(b.pixels, full[b.index])
    assert numpy.array_equal(next(left_open).pixels, full[1])
