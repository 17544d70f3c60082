#!/usr/bin/env python3
"""Frame 0 of a 10 000-frame GIF (--frames 0, also with --metadata) against the full split of it,
frames 5000-5009 and every 10th frame (--every 10): a selection whose last frame is known reads the
GIF no further than that frame (no count of the whole file), and only the frames chosen are
encoded. Target: frame 0 in under 1/50 of the full split's time.
Usage: bench/chosen_frames.py --gifsplit BIN --data DIR [--runs N]
"""
import argparse
import pathlib
import shutil
import subprocess
import tempfile
import time


def timed(args, runs):
    best = float("inf")
    for _ in range(runs):
        out = tempfile.mkdtemp()
        t0 = time.perf_counter()
        subprocess.run([*args, "-q", "-o", out], check=True)
        best = min(best, time.perf_counter() - t0)
        shutil.rmtree(out)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gifsplit", required=True)
    parser.add_argument("--data", required=True, type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    gif = args.data / "long10000.gif"
    if not gif.exists():
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=100:duration=100",
                        "-gifflags", "0", "-loop", "0", str(gif)], check=True)
    full = timed([args.gifsplit, str(gif)], args.runs)
    first = timed([args.gifsplit, "--frames", "0", str(gif)], args.runs)
    described = timed([args.gifsplit, "--frames", "0", "--metadata", str(gif)], args.runs)
    middle = timed([args.gifsplit, "--frames", "5000-5009", str(gif)], args.runs)
    every = timed([args.gifsplit, "--every", "10", str(gif)], args.runs)
    print(f"Chosen frames of a 10 000-frame 160 x 120 GIF (best of {args.runs}): full split {full:.3f} s, "
          f"--frames 0 {first:.4f} s (1/{full / first:.0f} of it; target: under 1/50: "
          f"{'met' if first * 50 < full else 'NOT met'}), with --metadata {described:.4f} s "
          f"(1/{full / described:.0f}), --frames 5000-5009 {middle:.3f} s, --every 10 {every:.3f} s")


if __name__ == "__main__":
    main()
