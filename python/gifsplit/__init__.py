"""gifsplit: the frames of animated GIFs as NumPy arrays, and the command line's split from Python.

    import gifsplit
    with gifsplit.open("anim.gif") as gif:       # a path, bytes, or a binary file object
        for frame in gif:                        # composed one at a time, as the split writes them
            frame.pixels                         # height x width x 4, uint8, RGBA
            frame.info                           # the frame's member of frames.json
        gif.description                          # the members of frames.json
        stack = gif.stack()                      # every frame: count x height x width x 4

    run = gifsplit.split(["gifs/"], output="out/", metadata=True)
    run.results                                  # the --json objects, one dict per GIF

The work is done by the same code as the command line's, with the GIL released.
"""
import json
import os
import operator

from . import _gifsplit

__all__ = ["open", "split", "Gif", "Frame", "SplitRun", "Error", "OpenError", "NotAGifError",
           "DamagedError", "TooLargeError"]


class Error(Exception):
    """A GIF that cannot be read as the split reads it. `path` is its name (None for bytes given
    without one), `reason` the command line's words for it; str() gives "PATH: reason", as the
    command line's error line does."""

    def __init__(self, path, reason):
        super().__init__(f"{path}: {reason}" if path is not None else reason)
        self.path = path
        self.reason = reason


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

    def __repr__(self):
        h, w = self.pixels.shape[:2]
        return f"<gifsplit.Frame {self.index} {w}x{h}{' damaged' if self.damaged else ''}>"


def _name_of(source):
    name = getattr(source, "name", None)
    return os.fsdecode(name) if isinstance(name, (str, bytes)) else None


class Gif:
    """An opened GIF (made by gifsplit.open). Iterating gives its frames in order, each composed
    when it is asked for; len() is the frame count; gif[i] composes frame i (negative counts from
    the end)."""

    def __init__(self, native, path, strict):
        self._native = native
        self.path = path
        self.strict = strict
        status, reason, _ = native.state()
        if native.frame_count == 0:
            raise _REFUSALS.get(status, Error)(path, reason or "holds no image")
        self._description = json.loads(native.description_json())
        if path is None:
            self._description["source"] = None
        self._frames_info = self._description["frames"]

    # The GIF as a whole.
    def __len__(self):
        return self._native.frame_count

    @property
    def frame_count(self):
        return self._native.frame_count

    @property
    def width(self):
        """The logical screen's width: the composed frames' width (a GIF of one image is written at
        that image's size)."""
        return self._description["canvas"]["width"]

    @property
    def height(self):
        return self._description["canvas"]["height"]

    @property
    def loop_count(self):
        """The looping extension's repeat count (0: forever); None without one."""
        return self._description["loop_count"]

    @property
    def description(self):
        """The members of frames.json, `frames` listing every frame without file names. Damage
        inside a frame's data is known once that frame has been read: after the last frame,
        `damaged` and `damaged_from_frame` say what frames.json says."""
        out = dict(self._description)
        _, _, damaged_from = self._native.state()
        out["damaged"] = damaged_from >= 0
        out["damaged_from_frame"] = damaged_from if damaged_from >= 0 else None
        out["frames"] = [dict(f) for f in self._frames_info]
        return out

    @property
    def reasons(self):
        """What went wrong so far, in the command line's words ("" when nothing)."""
        return self._native.state()[1]

    # Frames.
    def _index(self, i):
        i = operator.index(i)
        n = len(self)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError(f"frame {i} of a GIF of {n} frame(s)")
        return i

    def _selection(self, frames, every):
        if frames is None:
            chosen = range(len(self))
        elif isinstance(frames, (int, slice)) or hasattr(frames, "__index__"):
            chosen = range(len(self))[frames] if isinstance(frames, slice) else [self._index(frames)]
        else:
            chosen = [self._index(i) for i in frames]
        if every is not None:
            every = operator.index(every)
            if every < 1:
                raise ValueError("every must be 1 or more")
            chosen = chosen[::every] if isinstance(chosen, (range, list)) else list(chosen)[::every]
        return list(chosen)

    def _stop(self, read):
        """Raises what stopped the frames; read is what the call composed."""
        status, reason, damaged_from = self._native.state()
        if status == _gifsplit.STATUS_DAMAGED or (reason and status == 0):
            raise DamagedError(self.path, reason, read, damaged_from if damaged_from >= 0 else None)
        raise _REFUSALS.get(status, Error)(self.path, reason or "frame cannot be read")

    def _read(self, index):
        """Frame index composed, or None when the frames stopped before it."""
        pixels, result, _ = self._native.compose_many([index], True)
        if result == _gifsplit.FAILED:
            return None
        return Frame(index, pixels[0], dict(self._frames_info[index]), result == _gifsplit.DAMAGED)

    def frames(self, frames=None, every=None):
        """The frames chosen, composed one at a time as they are asked for: frames is an index, a
        list of indices (negative ones count from the end) or a slice, every N takes every Nth of
        them. With strict (the default), damaged data raises DamagedError holding the damaged
        frame; otherwise damaged frames come as the split writes them (frame.damaged) and the
        frames end where the split's would."""
        chosen = self._selection(frames, every)
        last = len(self) - 1
        for index in chosen:
            frame = self._read(index)
            if frame is None:
                if self.strict:
                    self._stop([])
                return
            if frame.damaged and self.strict:
                self._stop([frame])
            yield frame
        if self.strict and chosen and chosen[-1] == last and self.reasons:
            # Damage seen only at the end (the file ends without its trailer).
            self._stop([])

    def __iter__(self):
        return self.frames()

    def __getitem__(self, i):
        if isinstance(i, slice):
            return list(self.frames(i))
        return next(self.frames(self._index(i)))

    def stack(self, frames=None, every=None):
        """The frames chosen (as for frames()) in one array, count x height x width x 4, composed in
        one call with the GIL released. With strict, damage raises DamagedError whose `frames`
        is the array of the frames read (the damaged one included)."""
        chosen = self._selection(frames, every)
        pixels, result, size_changed = self._native.compose_many(chosen, self.strict)
        if size_changed:
            raise ValueError("the frames differ in size: read them one at a time")
        if len(pixels) < len(chosen) or (self.strict and result == _gifsplit.DAMAGED):
            if self.strict:
                self._stop(pixels)
        elif self.strict and chosen and chosen[-1] == len(self) - 1 and self.reasons:
            self._stop(pixels)
        return pixels

    def close(self):
        self._native = _Closed()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"<gifsplit.Gif {self.path!r} {self.width}x{self.height}, {len(self)} frame(s)>"


class _Closed:
    frame_count = 0

    def __getattr__(self, name):
        raise ValueError("the GIF is closed")


def open(source, *, remove_black_background=False, strict=True, name=None):
    """Opens a GIF: source is a path (str or os.PathLike), the GIF's bytes (bytes, bytearray,
    memoryview) or a binary file object (read to its end). name stands for the path in messages
    and in the description's `source` (default: the path, or the file object's name).
    remove_black_background turns pure black transparent as the command line's option does.
    Raises OpenError, NotAGifError, TooLargeError or Error (a GIF without images) with the
    command line's reason."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(source) if name is None else name
        native = _gifsplit.open_path(os.fsencode(source), bool(remove_black_background))
        return Gif(native, path, strict)
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
    elif hasattr(source, "read"):
        if name is None:
            name = _name_of(source)
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the file object must be opened in binary mode")
        data = bytes(data)
    else:
        raise TypeError(f"gifsplit.open takes a path, bytes or a binary file object, not {type(source).__name__}")
    native = _gifsplit.open_bytes(data, os.fsencode(name) if name is not None else b"", bool(remove_black_background))
    return Gif(native, name, strict)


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


# Options of the command line that have no meaning in a call.
_NOT_OPTIONS = {"json", "files_from", "null", "quiet", "verbose", "help", "version"}


def split(paths, output=None, **options):
    """Splits the GIFs and folders in paths (str, bytes or os.PathLike; folders are searched for
    .gif files) as the command line does, on every core (jobs=N for N threads), the GIL released:
    output is -o, and every other option of the command line is a keyword named after its long
    form (remove_black_background=True, name="%04d.png", start_number=1, metadata=True or a file
    name, compact=True, clean=True, jobs=4, ...). Returns a SplitRun. A bad option value raises
    ValueError with the command line's message."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    arguments = []
    if output is not None:
        arguments.append(b"--output=" + os.fsencode(output))
    for key, value in options.items():
        if key in _NOT_OPTIONS:
            raise TypeError(f"split() takes no {key} option")
        flag = b"--" + key.replace("_", "-").encode()
        if value is True:
            arguments.append(flag)
        elif value is False or value is None:
            continue
        else:
            arguments.append(flag + b"=" + (os.fsencode(value) if isinstance(value, (str, bytes, os.PathLike))
                                            else str(value).encode()))
    arguments.append(b"--")
    arguments.extend(os.fsencode(p) for p in paths)
    lines, errors, warnings, written = _gifsplit.split(arguments)
    errors = [(os.fsdecode(p), text) for p, text in errors]
    if not lines and not errors:
        errors.append((None, "no GIF files found in the paths given"))
    return SplitRun([json.loads(line) for line in lines], errors, [(os.fsdecode(p), t) for p, t in warnings], written)
