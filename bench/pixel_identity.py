#!/usr/bin/python3
"""Every frame a build writes against what an older build wrote, by pixels.

For every GIF under the folders given, splits it with the older build (the default and -b,
--jobs 1) and with this one at every --compression-level, the default, --compact and -b (and
-b --compact), each at --jobs 1, 2 and 15: every frame must decode (Pillow, RGBA) to the older
build's pixels, the same frames must be written and the exit status be the same, and each form's
files must be the same bytes for any --jobs. Also counts the compact frames larger than this
build's default ones, and sums the default's bytes against the older build's per GIF.

Usage: pixel_identity.py --gifsplit NEW --baseline OLD [--jobs 1,2,15] [--levels 0-9] DIR...
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image


def split(gifsplit, gif, out, opts, jobs):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    r = subprocess.run([gifsplit, "-q", "--jobs", str(jobs), *opts, "-o", out, gif], capture_output=True)
    files = {}
    for d, _, fs in os.walk(out):
        for f in fs:
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                files[os.path.relpath(p, out)] = fh.read()
    return r.returncode, files


def pixels(data, cache):
    key = hashlib.sha1(data).digest()
    if key not in cache:
        import io
        with Image.open(io.BytesIO(data)) as im:
            rgba = im.convert("RGBA")
            cache[key] = (rgba.size, hashlib.sha1(rgba.tobytes()).digest())
    return cache[key]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gifsplit", required=True)
    ap.add_argument("--baseline", required=True)
    ap.add_argument("--jobs", default="1,2,15")
    ap.add_argument("--levels", default="0-9")
    ap.add_argument("dirs", nargs="+")
    a = ap.parse_args()
    jobs = [int(j) for j in a.jobs.split(",")]
    lo, hi = (int(x) for x in a.levels.split("-"))
    forms = {"default": [], "compact": ["--compact"], "-b": ["-b"], "-b compact": ["-b", "--compact"]}
    for lv in range(lo, hi + 1):
        forms[f"level {lv}"] = ["--compression-level", str(lv)]
    gifs = sorted(os.path.join(d, f) for top in a.dirs for d, _, fs in os.walk(top) for f in fs
                  if f.lower().endswith(".gif"))
    work = tempfile.mkdtemp(prefix="gifsplit-identity-")
    out = os.path.join(work, "out")
    cache = {}
    problems = 0
    frames = 0
    larger = 0
    compact_frames = 0
    print(f"{len(gifs)} GIFs; forms: {', '.join(forms)}; --jobs {a.jobs}")
    for gif in gifs:
        ref = {}
        for name, opts in (("default", []), ("-b", ["-b"])):
            code, files = split(a.baseline, gif, out, opts, 1)
            ref[name] = (code, {k: pixels(v, cache) for k, v in files.items() if k.endswith(".png")}, files)
        base_bytes = sum(len(v) for v in ref["default"][2].values())
        mine = {}
        for name, opts in forms.items():
            want_code, want, _ = ref["-b" if name.startswith("-b") else "default"]
            first = None
            for j in jobs:
                code, files = split(a.gifsplit, gif, out, opts, j)
                pngs = {k: v for k, v in files.items() if k.endswith(".png")}
                if first is None:
                    first = pngs
                    mine[name] = pngs
                    got = {k: pixels(v, cache) for k, v in pngs.items()}
                    frames += len(got)
                    if code != want_code or got != want:
                        problems += 1
                        bad = sorted(k for k in set(got) | set(want) if got.get(k) != want.get(k))
                        print(f"  {gif} {name}: exit {code} (older {want_code}); frames differing: {bad[:5]}")
                elif pngs != first:
                    problems += 1
                    print(f"  {gif} {name}: --jobs {j} writes other bytes than --jobs {jobs[0]}")
        for k, v in mine["compact"].items():
            compact_frames += 1
            if k in mine["default"] and len(v) > len(mine["default"][k]):
                larger += 1
                print(f"  {gif} compact frame {k}: {len(v)} bytes against the default's {len(mine['default'][k])}")
        new_bytes = sum(len(v) for v in mine["default"].values())
        if base_bytes and (new_bytes > base_bytes or gif.endswith((".gif",)) and os.path.getsize(gif) > 10**6):
            print(f"  {os.path.basename(gif)}: default {new_bytes} bytes against the older build's {base_bytes}"
                  f" ({new_bytes / base_bytes:.3f})")
    shutil.rmtree(work, ignore_errors=True)
    print(f"{frames} frames checked; {problems} problems; {larger} of {compact_frames} compact frames larger than"
          " the default's")
    return 1 if problems or larger else 0


if __name__ == "__main__":
    sys.exit(main())
