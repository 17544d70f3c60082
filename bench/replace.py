#!/usr/bin/env python3
"""The cost of replacing frame files: a split into fresh folders against the same split over the
frames of an earlier one (each replacing file synced to the disk before its rename), best of N.
"""
import argparse
import os
import shutil

from batch import clear_outputs
from compare import run


def best(cmd, folder, runs, scratch, fresh):
    times = []
    for _ in range(runs):
        if fresh:
            clear_outputs(folder)
        else:
            run(cmd, scratch)  # the earlier split whose frames are replaced
        times.append(run(cmd, scratch)[0])
    clear_outputs(folder)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gifsplit", required=True)
    ap.add_argument("--folder", required=True, help="a folder of GIFs (bench/make-batch.sh)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    a = ap.parse_args()
    gifsplit = os.path.abspath(a.gifsplit)
    folder = os.path.abspath(a.folder)
    scratch = os.path.join(os.path.dirname(folder), "scratch")
    cmd = [gifsplit, "--quiet", "--jobs", str(a.jobs), folder]
    fresh = best(cmd, folder, a.runs, scratch, True)
    again = best(cmd, folder, a.runs, scratch, False)
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"\nReplacing frame files: gifsplit --jobs {a.jobs} FOLDER, best of {a.runs} runs")
    print(f"  {'into fresh folders':42s} {fresh:7.3f} s")
    print(f"  {'over the frames of an earlier split':42s} {again:7.3f} s  (x{again / fresh:.2f})")


if __name__ == "__main__":
    main()
