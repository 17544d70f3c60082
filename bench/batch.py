#!/usr/bin/env python3
"""A folder of many small GIFs: one gifsplit over the folder with a thread per core, against
xargs running one-thread gifsplit processes side by side, and against one thread (best of N runs).
"""
import argparse
import os
import shutil

from compare import run


def clear_outputs(folder):
    for e in os.scandir(folder):
        if e.is_dir(follow_symlinks=False):
            shutil.rmtree(e.path)


def best(cmd, folder, runs, scratch):
    times = []
    for _ in range(runs):
        clear_outputs(folder)
        times.append(run(cmd, scratch)[0])
    clear_outputs(folder)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gifsplit", required=True)
    ap.add_argument("--folder", required=True, help="the folder of GIFs (bench/make-batch.sh)")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    gifsplit = os.path.abspath(a.gifsplit)
    folder = os.path.abspath(a.folder)
    nproc = os.cpu_count() or 1
    count = sum(1 for e in os.scandir(folder) if e.name.endswith(".gif"))
    scratch = os.path.join(os.path.dirname(folder), "scratch")
    pool = best([gifsplit, "--quiet", "--jobs", str(nproc), folder], folder, a.runs, scratch)
    xargs = best(["sh", "-c", f'find "$0" -maxdepth 1 -name "*.gif" -print0 | xargs -0 -P {nproc} -n 20 "$1" '
                  "--quiet --jobs 1", folder, gifsplit], folder, a.runs, scratch)
    one = best([gifsplit, "--quiet", "--jobs", "1", folder], folder, a.runs, scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"\nBatch: {count} small GIFs in one folder, best of {a.runs} runs")
    for name, wall in ((f"gifsplit --jobs {nproc} FOLDER", pool), (f"xargs -P {nproc} -n 20 gifsplit --jobs 1", xargs),
                       ("gifsplit --jobs 1 FOLDER", one)):
        print(f"  {name:42s} {wall:7.3f} s")
    print("Targets (batch)")
    print(f"  --jobs {nproc} / xargs: x{pool / xargs:.2f} (target <= 1.15)")
    print(f"  --jobs {nproc} / --jobs 1: x{pool / one:.3f} (target <= {1 / (0.6 * nproc):.3f}, 1 / (0.6 x cores))")


if __name__ == "__main__":
    main()
