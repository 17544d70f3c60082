#!/usr/bin/env python3
"""The Python module against Pillow: every composed frame of each benchmark GIF into NumPy
arrays, the three timed in turn in one run (best of the runs each, and the first run alone).

    gifsplit stack:    gifsplit.open(path).stack()
    gifsplit by frame: [f.pixels for f in gifsplit.open(path)]   (what most scripts do)
    Pillow:            [numpy.asarray(f.convert("RGBA")) for f in ImageSequence.Iterator(Image.open(path))]

Targets: on medium.gif, stack() at least 10 x and frame by frame at least 6 x faster than
Pillow; on hd40.gif (big) and small1000.gif (long), at least 4 x both ways. The first run of
each pays for memory the process had not touched yet; the later ones reuse what the earlier
ones gave back (the module keeps up to 256 MiB of frame memory given back, Pillow's allocator
what it keeps).
Usage: PYTHONPATH=BUILD/python python3 bench/python_frames.py --data DIR [--runs N] [--only NAME,...]
"""
import argparse
import os
import pathlib
import time

import numpy
from PIL import Image, ImageSequence

import gifsplit

# name: (what it stands for, stack target, frame-by-frame target)
TARGETS = {"medium.gif": ("medium", 10, 6), "hd40.gif": ("big", 4, 4), "small1000.gif": ("long", 4, 4)}


def with_pillow(path):
    with Image.open(path) as im:
        return [numpy.asarray(f.convert("RGBA")) for f in ImageSequence.Iterator(im)]


def with_stack(path):
    return gifsplit.open(path).stack()


def frame_by_frame(path):
    return [f.pixels for f in gifsplit.open(path)]


WAYS = {"Pillow": with_pillow, "stack": with_stack, "by frame": frame_by_frame}


def timed(fn, path):
    t0 = time.perf_counter()
    out = fn(path)
    seconds = time.perf_counter() - t0
    count = len(out)
    del out
    return seconds, count


def measure(path, runs):
    """{way: (best seconds, first run's seconds, frames)}; the ways in turn, so that all meet the
    same load of the machine."""
    got = {way: [] for way in WAYS}
    counts = {}
    for _ in range(runs):
        for way, fn in WAYS.items():
            seconds, counts[way] = timed(fn, path)
            got[way].append(seconds)
    assert len(set(counts.values())) == 1, (path, counts)
    return {way: (min(t), t[0], counts[way]) for way, t in got.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True, type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", help="the GIFs to time, by name (default: all)")
    args = parser.parse_args()
    only = set(args.only.split(",")) if args.only else None
    print(f"Composed frames into NumPy arrays: the Python module against Pillow (best of {args.runs}; "
          f"first run in brackets), {len(os.sched_getaffinity(0))} CPUs, load {os.getloadavg()[0]:.1f}")
    print(f"{'GIF':22} {'frames':>6} {'Pillow s':>15} {'stack s':>15} {'x':>5} {'by frame s':>15} {'x':>5}")
    ratios = {}
    for path in sorted(args.data.glob("*.gif")):
        if path.name == "sprite-src.gif" or (only and path.name not in only):
            continue
        m = measure(path, args.runs)
        pillow, stack, single = m["Pillow"], m["stack"], m["by frame"]
        ratios[path.name] = (pillow[0] / stack[0], pillow[0] / single[0])
        cell = lambda t: f"{t[0]:.3f} ({t[1]:.3f})"
        print(f"{path.name:22} {stack[2]:6} {cell(pillow):>15} {cell(stack):>15} {ratios[path.name][0]:5.1f} "
              f"{cell(single):>15} {ratios[path.name][1]:5.1f}")
    for name, (role, want_stack, want_single) in TARGETS.items():
        if name not in ratios:
            continue
        got_stack, got_single = ratios[name]
        met = got_stack >= want_stack and got_single >= want_single
        print(f"{role} ({name}): stack() {got_stack:.1f} x (target {want_stack} x), frame by frame "
              f"{got_single:.1f} x (target {want_single} x): {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
