"""gifsplit: the frames of animated GIFs as NumPy arrays, and the command line's split from Python.

    import gifsplit
    with gifsplit.open("anim.gif") as gif:       # a path, bytes, or a binary file object
        for frame in gif:                        # composed as the split writes them
            frame.pixels                         # height x width x 4, uint8, RGBA
            frame.info                           # the frame's member of frames.json
        gif.description                          # the members of frames.json
        gif.durations                            # every frame's delay in milliseconds
        stack = gif.stack()                      # every frame: count x height x width x 4
    stack = gifsplit.imread("anim.gif")          # the same in one call

    run = gifsplit.split(["gifs/"], output="out/", metadata=True)
    run.results                                  # the --json objects, one dict per GIF

The work is done by the same code as the command line's, with the GIL released.
"""
import io
import json
import os
import operator
import sys

import numpy

from . import _gifsplit

__version__ = _gifsplit.VERSION

__all__ = ["open", "imread", "split", "Gif", "Frame", "SplitRun", "Error", "OpenError", "NotAGifError",
           "DamagedError", "TooLargeError"]


class Error(Exception):
    """A GIF that cannot be read as the split reads it. `path` is its name (None for bytes given
    without one), `reason` the command line's words for it; str() gives "PATH: reason", as the
    command line's error line does."""

    def __init__(self, path, reason):
        super().__init__(f"{path}: {reason}" if path is not None else reason)
        self.path = path
        self.reason = reason

    def __str__(self):
        return f"{self.path}: {self.reason}" if self.path is not None else self.reason

    def _arguments(self):
        return (self.path, self.reason)

    def __reduce__(self):
        # Made again from what it was made with, so that it crosses to another process (a pool's
        # worker, a Dask worker) as itself; attributes set afterwards come along.
        state = {k: v for k, v in self.__dict__.items() if k not in ("path", "reason", "frames", "damaged_from_frame")}
        return (type(self), self._arguments(), state or None)


class OpenError(Error, OSError):
    """The file cannot be opened (missing, a folder, not a regular file, no permission)."""


class NotAGifError(Error, ValueError):
    """The data does not start like a GIF."""


class TooLargeError(Error, MemoryError):
    """The GIF needs more memory than the split may take."""


class DamagedError(Error):
    """The GIF's data is damaged. `frames` holds the frames the call read, the damaged one as the
    split writes it (when it could be composed) included: a list of Frame, or for Gif.stack() the
    array of them. `damaged_from_frame` is the first frame affected (None when it is not known)."""

    def __init__(self, path, reason, frames, damaged_from_frame):
        super().__init__(path, reason)
        self.frames = frames
        self.damaged_from_frame = damaged_from_frame

    def _arguments(self):
        return (self.path, self.reason, self.frames, self.damaged_from_frame)


_FAILED, _DAMAGED = _gifsplit.FAILED, _gifsplit.DAMAGED
_REFUSALS = {
    _gifsplit.CANNOT_OPEN: OpenError,
    _gifsplit.NOT_GIF: NotAGifError,
    _gifsplit.TOO_LARGE: TooLargeError,
}


class Frame:
    """One composed frame: `index` (from 0), `pixels` (height x width x 4 uint8, RGBA), `info` (the
    frame's member of frames.json: delay_ms, disposal, x, y, width, height, transparent_index,
    interlaced, local_color_table) and `damaged` (its data, or an earlier frame's, was damaged)."""

    __slots__ = ("index", "pixels", "info", "damaged")

    def __init__(self, index, pixels, info, damaged):
        self.index = index
        self.pixels = pixels
        self.info = info
        self.damaged = damaged

    def __reduce__(self):
        return (Frame, (self.index, self.pixels, self.info, self.damaged))

    def __repr__(self):
        h, w = self.pixels.shape[:2]
        return f"<gifsplit.Frame {self.index} {w}x{h}{' damaged' if self.damaged else ''}>"


def _fsencode(value, what):
    """value (str, bytes or os.PathLike) as the bytes of a path; ValueError for a NUL in it, as
    Python's own calls say."""
    data = os.fsencode(value)
    if b"\0" in data:
        raise ValueError(f"embedded null byte in {what}")
    return data


def _name_of(source):
    name = getattr(source, "name", None)
    return os.fsdecode(name) if isinstance(name, (str, bytes)) else None


class Gif:
    """An opened GIF (made by gifsplit.open). Iterating gives its frames in order, composed a few
    frames ahead of the one asked for; len() is the frame count; gif[i] composes frame i
    (negative counts from the end). Every use after close() raises ValueError."""

    def __init__(self, native, path, strict, full_canvas=False):
        self._native = native
        self.path = path
        self.strict = strict
        self._full_canvas = full_canvas
        status, reason, _ = native.state()
        if native.frame_count == 0:
            raise _REFUSALS.get(status, Error)(path, reason or "holds no image")
        self._description = json.loads(native.description_json())
        if path is None:
            self._description["source"] = None
        self._frames_info = self._description["frames"]

    def _open(self):
        if self._native is None:
            raise ValueError("I/O operation on a closed GIF")
        return self._native

    # The GIF as a whole.
    def __len__(self):
        return self._open().frame_count

    @property
    def frame_count(self):
        return self._open().frame_count

    @property
    def width(self):
        """The logical screen's width: the composed frames' width (a GIF of one image is written at
        that image's size, unless opened with full_canvas)."""
        self._open()
        return self._description["canvas"]["width"]

    @property
    def height(self):
        self._open()
        return self._description["canvas"]["height"]

    @property
    def loop_count(self):
        """The looping extension's repeat count (0: forever); None without one."""
        self._open()
        return self._description["loop_count"]

    @property
    def durations(self):
        """Every frame's delay in milliseconds, as frames.json gives it: one int64 array."""
        self._open()
        return numpy.array([f["delay_ms"] for f in self._frames_info], dtype=numpy.int64)

    @property
    def description(self):
        """The members of frames.json, `frames` listing every frame without file names. Damage
        inside a frame's data is known once that frame has been read: after the last frame,
        `damaged` and `damaged_from_frame` say what frames.json says."""
        _, _, damaged_from = self._open().state()
        out = dict(self._description)
        out["damaged"] = damaged_from >= 0
        out["damaged_from_frame"] = damaged_from if damaged_from >= 0 else None
        out["frames"] = [dict(f) for f in self._frames_info]
        return out

    @property
    def reasons(self):
        """What went wrong so far, in the command line's words ("" when nothing)."""
        return self._open().state()[1]

    @property
    def closed(self):
        return self._native is None

    # Frames.
    def _index(self, i):
        given = operator.index(i)
        n = len(self)
        i = given + n if given < 0 else given
        if not 0 <= i < n:
            raise IndexError(f"frame {given} of a GIF of {n} frame(s)")
        return i

    def _selection(self, frames, every):
        n = len(self)
        if frames is None:
            chosen = range(n)
        elif isinstance(frames, slice):
            chosen = range(n)[frames]
        elif _is_one_index(frames):
            chosen = [self._index(frames)]
        else:
            if isinstance(frames, numpy.ndarray) and frames.dtype == numpy.bool_:
                raise TypeError("frames takes indices, not a mask")
            chosen = [self._index(i) for i in frames]
        if every is not None:
            every = operator.index(every)
            if every < 1:
                raise ValueError("every must be 1 or more")
            chosen = chosen[::every]
        return list(chosen)

    def _frame_size(self):
        """(height, width) of the composed frames: the screen's, or a lone image's own."""
        if len(self._frames_info) == 1 and not self._full_canvas:
            f = self._frames_info[0]
            return f["height"], f["width"]
        return self.height, self.width

    def _stop(self, read):
        """Raises what stopped the frames; read is what the call composed."""
        status, reason, damaged_from = self._open().state()
        if status == _gifsplit.STATUS_DAMAGED or (reason and status == 0):
            raise DamagedError(self.path, reason, read, damaged_from if damaged_from >= 0 else None)
        raise _REFUSALS.get(status, Error)(self.path, reason or "frame cannot be read")

    def _frame(self, index, pixels, result):
        return Frame(index, pixels, dict(self._frames_info[index]), result == _gifsplit.DAMAGED)

    def frames(self, frames=None, every=None):
        """The frames chosen, composed in order a few ahead of the one asked for: frames is an
        index, a sequence or array of indices (negative ones count from the end) or a slice, every
        N takes every Nth of them. With strict (the default), damaged data raises DamagedError
        holding the damaged frame; otherwise damaged frames come as the split writes them
        (frame.damaged) and the frames end where the split's would."""
        chosen = self._selection(frames, every)
        return self._frames(chosen)

    def _frames(self, chosen):
        stream = self._open().stream(chosen)
        info, strict, last = self._frames_info, self.strict, len(self) - 1
        try:
            for index in chosen:
                if self._native is None:
                    self._open()  # closed meanwhile: no more frames
                pixels, result = stream.next()
                if result == _FAILED:
                    if strict:
                        self._stop([])
                    return
                frame = Frame(index, pixels, dict(info[index]), result == _DAMAGED)
                if frame.damaged and strict:
                    self._stop([frame])
                yield frame
        finally:
            stream.close()
        if strict and chosen and chosen[-1] == last and self.reasons:
            # Damage seen only at the end (the file ends without its trailer).
            self._stop([])

    def __iter__(self):
        return self.frames()

    def __getitem__(self, i):
        if isinstance(i, slice):
            return list(self.frames(i))
        index = self._index(i)
        pixels, result, _ = self._open().compose_many([index], True)
        if result == _gifsplit.FAILED:
            # Not strict too: there is no frame to give.
            self._stop([])
        frame = self._frame(index, pixels[0], result)
        if frame.damaged and self.strict:
            self._stop([frame])
        return frame

    def stack(self, frames=None, every=None):
        """The frames chosen (as for frames()) in one array, count x height x width x 4, composed in
        one call with the GIL released. With strict, damage raises DamagedError whose `frames`
        is the array of the frames read (the damaged one included)."""
        chosen = self._selection(frames, every)
        if not chosen:
            return numpy.empty((0, *self._frame_size(), 4), dtype=numpy.uint8)
        pixels, result, size_changed = self._open().compose_many(chosen, self.strict)
        if size_changed:
            raise ValueError("the frames differ in size: read them one at a time")
        if len(pixels) < len(chosen) or (self.strict and result == _gifsplit.DAMAGED):
            if self.strict:
                self._stop(pixels)
        elif self.strict and chosen[-1] == len(self) - 1 and self.reasons:
            self._stop(pixels)
        return pixels

    def close(self):
        self._native = None

    def __enter__(self):
        self._open()
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        if self._native is None:
            return f"<gifsplit.Gif {self.path!r} closed>"
        return f"<gifsplit.Gif {self.path!r} {self.width}x{self.height}, {len(self)} frame(s)>"


def open(source, *, remove_black_background=False, full_canvas=False, strict=True, name=None):
    """Opens a GIF: source is a path (str, bytes or os.PathLike), the GIF's bytes (bytes,
    bytearray, memoryview) or a binary file object (read to its end). name stands for the path in
    messages and in the description's `source` (default: the path, or the file object's name).
    remove_black_background turns pure black transparent as the command line's option does;
    full_canvas writes a GIF of one image at its screen's size, as --full-canvas does.
    Raises OpenError, NotAGifError, TooLargeError or Error (a GIF without images) with the
    command line's reason."""
    if name is not None:
        _fsencode(name, "name")
    options = (bool(remove_black_background), bool(full_canvas))
    if isinstance(source, (str, os.PathLike)):
        encoded = _fsencode(source, "path")
        native = _gifsplit.open_path(encoded, *options)
        path = os.fsdecode(source) if name is None else name
    else:
        if isinstance(source, (bytes, bytearray, memoryview)):
            data = bytes(source)
        elif hasattr(source, "read"):
            data = _read_binary(source)
            if name is None:
                name = _name_of(source)
        else:
            raise TypeError(f"gifsplit.open takes a path, bytes or a binary file object, not {type(source).__name__}")
        path = name
        native = _gifsplit.open_bytes(data, _fsencode(name, "name") if name is not None else b"", *options)
    return Gif(native, path, strict, bool(full_canvas))


def _read_binary(source):
    """All that the file object source gives, which must be bytes."""
    if isinstance(source, io.TextIOBase):
        raise TypeError("gifsplit.open needs a binary file object (opened with \"rb\"), not a text one")
    try:
        data = source.read()
    except UnicodeDecodeError:
        raise TypeError("gifsplit.open needs a binary file object (opened with \"rb\"), not a text one") from None
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("gifsplit.open needs a binary file object (opened with \"rb\"), not a text one")
    return bytes(data)


def imread(source, index=None, **options):
    """The frames of the GIF source (as for open(), with its keywords) in one call: with index
    None, every frame as one array (count x height x width x 4, uint8, RGBA); with an index, that
    frame alone (height x width x 4); with a sequence of indices, those frames as one array."""
    with open(source, **options) as gif:
        if _is_one_index(index):
            return gif[index].pixels
        return gif.stack(index)


def _is_one_index(i):
    """Whether i names one frame (an int, a NumPy integer or 0-d array), not a selection."""
    if i is None or isinstance(i, slice):
        return False
    return (isinstance(i, numpy.ndarray) and i.ndim == 0) or not hasattr(i, "__iter__")


class SplitRun:
    """What gifsplit.split did: `results` (one dict per GIF, in queue order: the command line's
    --json objects), `errors` and `warnings` (lists of (path, text), the command line's error and
    warning lines: paths given that hold nothing to split come first), `frames_written`, and `ok`
    (every path split without error, the command line's exit status 0)."""

    def __init__(self, results, errors, warnings, frames_written):
        self.results = results
        self.errors = errors
        self.warnings = warnings
        self.frames_written = frames_written

    @property
    def ok(self):
        return not self.errors

    def __repr__(self):
        return (f"<gifsplit.SplitRun {len(self.results)} GIF(s), {self.frames_written} frame file(s), "
                f"{len(self.errors)} error(s)>")


# The command line's options a call takes, each by its long name, and whether it takes a value
# (None: it may, as --metadata[=NAME] does).
_OPTIONS = {
    "remove_black_background": False, "clean": False, "compact": False, "compression_level": True,
    "jobs": True, "name": True, "start_number": True, "metadata": None, "frames": True, "every": True,
    "full_canvas": False, "skip_existing": False,
}
# Options of the command line that have no meaning in a call.
_NOT_OPTIONS = {"json", "quiet", "verbose", "help", "version"}


def _option_arguments(options):
    arguments = []
    for key, value in options.items():
        if key in _NOT_OPTIONS:
            raise TypeError(f"split() takes no {key} option")
        if key not in _OPTIONS:
            raise TypeError(f"split() got an unexpected keyword argument {key!r}")
        flag = b"--" + key.replace("_", "-").encode()
        if value is False or value is None:
            continue
        if value is True and _OPTIONS[key] is not True:
            arguments.append(flag)
        elif isinstance(value, (str, bytes, os.PathLike)):
            arguments.append(flag + b"=" + _fsencode(value, key))
        else:
            arguments.append(flag + b"=" + str(value).encode())
    return arguments


def _listed_paths(files_from, null):
    """The paths the list files_from names (a path; "-": standard input), one per line or NUL
    separated with null; empty entries left out."""
    if isinstance(files_from, str) and files_from == "-":
        text = sys.stdin.buffer.read()
    else:
        with io.open(_fsencode(files_from, "files_from"), "rb") as f:
            text = f.read()
    separator = b"\0" if null else b"\n"
    listed = []
    for line, entry in enumerate(text.split(separator), 1):
        if not null and b"\0" in entry:
            raise ValueError(f"the list {os.fsdecode(files_from)!r}: line {line} holds a NUL byte (use null=True "
                             "for a NUL-separated list)")
        if entry:
            listed.append(entry)
    return listed


def split(paths=(), output=None, *, files_from=None, null=False, base=None, **options):
    """Splits the GIFs and folders in paths (str, bytes or os.PathLike; folders are searched for
    .gif files) as the command line does, on every core the process may use (jobs=N for N
    threads), the GIL released: output is -o, files_from the --files-from list (a path, "-" for
    standard input; null=True for NUL-separated names), and every other option of the command
    line is a keyword named exactly after its long form (remove_black_background=True,
    name="%04d.png", start_number=1, metadata=True or a file name, compact=True, clean=True,
    jobs=4, frames="0,-1", every=10, full_canvas=True, skip_existing=True). Listed GIFs keep their
    place in the tree below base (default: the current folder) under output, as the command line
    keeps them; with base given, so do the GIFs in paths. Returns a SplitRun. A bad option value
    raises ValueError with the command line's message, an unknown keyword TypeError. A signal
    during the split (Ctrl-C) stops it within a fraction of a second: its exception
    (KeyboardInterrupt) is raised with `run`, the SplitRun of what was done."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    arguments = _option_arguments(options)
    if output is not None:
        arguments.insert(0, b"--output=" + _fsencode(output, "output"))
    if base is not None and output is None:
        raise ValueError("base= places the GIFs under the output folder: it needs output=")
    named = [_fsencode(p, "path") for p in paths]
    listed = _listed_paths(files_from, null) if files_from is not None else []
    if files_from is not None and not named and not listed:
        return SplitRun([], [], [], 0)  # an empty list (an empty shard) is nothing to do
    base = _fsencode(base, "base") if base is not None else None
    lines, errors, warnings, written, interrupted = _gifsplit.split(arguments + [b"--"] + named, listed, base)
    errors = [(os.fsdecode(p), text) for p, text in errors]
    if not lines and not errors and interrupted is None:
        errors.append((None, "no GIF files found in the paths given"))
    run = SplitRun([json.loads(line) for line in lines], errors, [(os.fsdecode(p), t) for p, t in warnings], written)
    if interrupted is not None:
        interrupted.run = run
        raise interrupted
    return run
