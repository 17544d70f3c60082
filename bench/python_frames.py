#!/usr/bin/env python3
"""The Python module against Pillow: every composed frame of each benchmark GIF into NumPy
arrays, the two timed in turn in one run (best of the runs each).

    gifsplit: gifsplit.open(path).stack(), and frame by frame ([f.pixels for f in gif])
    Pillow:   [numpy.asarray(f.convert("RGBA")) for f in ImageSequence.Iterator(Image.open(path))]

Target: the module at least 10 x faster than Pillow on medium.gif.
Usage: PYTHONPATH=BUILD/python python3 bench/python_frames.py --data DIR [--runs N]
"""
import argparse
import pathlib
import time

import numpy
from PIL import Image, ImageSequence

import gifsplit


def with_pillow(path):
    with Image.open(path) as im:
        return [numpy.asarray(f.convert("RGBA")) for f in ImageSequence.Iterator(im)]


def with_stack(path):
    return gifsplit.open(path).stack()


def frame_by_frame(path):
    return [f.pixels for f in gifsplit.open(path)]


def best(fn, path, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        out = fn(path)
        times.append(time.perf_counter() - t0)
    return min(times), len(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True, type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    print("Composed frames into NumPy arrays: the Python module against Pillow (best of %d)" % args.runs)
    print(f"{'GIF':24} {'frames':>6} {'Pillow s':>9} {'stack s':>8} {'x':>6} {'by frame s':>10} {'x':>6}")
    ratios = {}
    for path in sorted(args.data.glob("*.gif")):
        if path.name == "sprite-src.gif":
            continue
        # In turn, so that both meet the same load of the machine.
        pillow = stack = single = (float("inf"), 0)
        for _ in range(args.runs):
            pillow = min(pillow, best(with_pillow, path, 1))
            stack = min(stack, best(with_stack, path, 1))
            single = min(single, best(frame_by_frame, path, 1))
        ratios[path.name] = pillow[0] / stack[0]
        print(f"{path.name:24} {stack[1]:6} {pillow[0]:9.3f} {stack[0]:8.3f} {pillow[0] / stack[0]:6.1f} "
              f"{single[0]:10.3f} {pillow[0] / single[0]:6.1f}")
    if "medium.gif" in ratios:
        r = ratios["medium.gif"]
        print(f"medium.gif: the module {r:.1f} x faster than Pillow (target: at least 10 x): "
              f"{'met' if r >= 10 else 'NOT met'}")


if __name__ == "__main__":
    main()
