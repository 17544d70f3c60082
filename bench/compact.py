#!/usr/bin/env python3
"""Compact frames (--compact) against the default output, `convert IN -coalesce OUT/%d.png` and
`optipng -o2` run on our default output: total bytes of the frames of the benchmark GIFs, pixel
identity of the compact frames, and wall time of the compact split against the default split with
one thread and with one thread per core (best of N runs, the two splits taking turns).
"""
import argparse
import glob
import os
import shutil
import subprocess
import tempfile

from compare import PYTHON, run

GIFS = ["medium.gif", "medium-O3.gif", "medium-interlace.gif", "small100.gif", "small1000.gif", "hd40.gif",
        "sprite-background.gif", "sprite-previous.gif", "pan.gif", "mosaic.gif", "mosaic-bare.gif", "cartoon.gif"]

SAME_PIXELS = r'''
import sys
from PIL import Image
same = 0
pairs = sys.argv[1:]
for a, b in zip(pairs[0::2], pairs[1::2]):
    same += Image.open(a).convert("RGBA").tobytes() == Image.open(b).convert("RGBA").tobytes()
print(same)
'''


def frames(folder):
    return sorted(glob.glob(os.path.join(folder, "*.png")), key=lambda p: int(os.path.basename(p)[:-4]))


def total_bytes(files):
    return sum(os.path.getsize(f) for f in files)


def best_pair(gifsplit, default_gif, compact_gif, jobs, runs):
    """Best wall times of the default and the compact split of one GIF, run in turns."""
    best = [None, None]
    for _ in range(runs):
        for k, (gif, extra) in enumerate(((default_gif, []), (compact_gif, ["--compact"]))):
            wall, _ = run([gifsplit, "--quiet", "--jobs", str(jobs)] + extra + [gif], os.path.splitext(gif)[0])
            best[k] = wall if best[k] is None else min(best[k], wall)
    return best


def optipng_total(files, work, nproc):
    """Total bytes after `optipng -o2` on copies of the files, and its wall time."""
    copies = []
    for i, f in enumerate(files):
        copies.append(os.path.join(work, f"{i}.png"))
        shutil.copyfile(f, copies[-1])
    wall, _ = run(["sh", "-c", 'printf "%s\\0" "$@" | xargs -0 -P ' + str(nproc) + ' -n 16 optipng -quiet -o2',
                   "sh"] + copies, os.path.join(work, "unused"))
    return total_bytes(copies), wall


def same_pixels(pairs, work):
    script = os.path.join(work, "same_pixels.py")
    with open(script, "w") as f:
        f.write(SAME_PIXELS)
    same = 0
    for i in range(0, len(pairs), 400):  # a few hundred files per interpreter
        chunk = [p for pair in pairs[i:i + 400] for p in pair]
        same += int(subprocess.run([PYTHON, script] + chunk, capture_output=True, text=True, check=True).stdout)
    return same


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gifsplit", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    gifsplit = os.path.abspath(a.gifsplit)
    nproc = os.cpu_count() or 1
    work = tempfile.mkdtemp(prefix="gifsplit-compact-")
    totals = dict(default=0, compact=0, convert=0, optipng=0, t_opt=0.0)
    times = {1: [0.0, 0.0], nproc: [0.0, 0.0]}
    pairs = []
    print(f"\n--compact on the benchmark GIFs: frame bytes (kB) and wall seconds, best of {a.runs} runs")
    print(f"  {'GIF':22s} {'frames':>6s} {'default':>8s} {'compact':>8s} {'convert':>8s} {'optipng':>8s}"
          f"   {'j1 def':>7s} {'j1 cmp':>7s} {'j' + str(nproc) + ' def':>7s} {'j' + str(nproc) + ' cmp':>7s}")
    for g in GIFS:
        src = os.path.join(a.data, g)
        if not os.path.exists(src):
            continue
        stem = os.path.splitext(g)[0]
        gifs = {}
        for kind in ("default", "compact"):
            os.makedirs(os.path.join(work, kind), exist_ok=True)
            gifs[kind] = os.path.join(work, kind, g)
            shutil.copyfile(src, gifs[kind])
        row = {}
        for jobs in times:
            row[jobs] = best_pair(gifsplit, gifs["default"], gifs["compact"], jobs, a.runs)
            times[jobs][0] += row[jobs][0]
            times[jobs][1] += row[jobs][1]
        default_frames = frames(os.path.join(work, "default", stem))
        compact_frames = frames(os.path.join(work, "compact", stem))
        pairs += list(zip(default_frames, compact_frames))
        out = os.path.join(work, "convert")
        run(["convert", src, "-coalesce", os.path.join(out, "%d.png")], out)
        opt_dir = os.path.join(work, "optipng")
        shutil.rmtree(opt_dir, ignore_errors=True)
        os.makedirs(opt_dir)
        opt, t_opt = optipng_total(default_frames, opt_dir, nproc)
        sizes = dict(default=total_bytes(default_frames), compact=total_bytes(compact_frames),
                     convert=total_bytes(glob.glob(os.path.join(out, "*.png"))), optipng=opt)
        for k in sizes:
            totals[k] += sizes[k]
        totals["t_opt"] += t_opt
        print(f"  {g:22s} {len(default_frames):6d} {sizes['default'] / 1e3:8.0f} {sizes['compact'] / 1e3:8.0f}"
              f" {sizes['convert'] / 1e3:8.0f} {sizes['optipng'] / 1e3:8.0f}   {row[1][0]:7.3f} {row[1][1]:7.3f}"
              f" {row[nproc][0]:7.3f} {row[nproc][1]:7.3f}")
    print(f"  {'total (MB)':22s} {len(pairs):6d} {totals['default'] / 1e6:8.2f} {totals['compact'] / 1e6:8.2f}"
          f" {totals['convert'] / 1e6:8.2f} {totals['optipng'] / 1e6:8.2f}   {times[1][0]:7.3f} {times[1][1]:7.3f}"
          f" {times[nproc][0]:7.3f} {times[nproc][1]:7.3f}")
    same = same_pixels(pairs, work)
    print("Targets (--compact)")
    print(f"  compact / default bytes: {totals['compact'] / totals['default']:.2f} (target <= 0.7)")
    print(f"  compact / convert -coalesce bytes: {totals['compact'] / totals['convert']:.2f} (target <= 1)")
    print(f"  compact / optipng -o2 on the default output: {totals['compact'] / totals['optipng']:.2f}"
          f" (optipng took {totals['t_opt']:.1f} s on {nproc} cores)")
    for jobs in times:
        print(f"  wall time compact / default, --jobs {jobs}: {times[jobs][1] / times[jobs][0]:.2f} (target <= 1.0)")
    print(f"  frames decoding to the default frame's RGBA: {same} of {len(pairs)}")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
