#!/usr/bin/env python3
"""The README's recipes, run as written against the real ffmpeg, ImageMagick and jq.

Usage: recipes_test.py GIFSPLIT README [GIF...]

The code blocks of "Re-assembling with ImageMagick or ffmpeg" and "A sprite sheet" are taken
from the README and run by bash in a fresh folder holding the GIF as anim.gif (sprite.gif),
with GIFSPLIT first on PATH as gifsplit. What they make is compared with frames.json: the
rebuilt GIF split again (frame count, delays, loop count, canvas), the video's timestamps
(every frame at its time to the millisecond, the last frame's delay kept), the fixed-rate
video's frame count, the sprite sheets' sizes. The GIFs are made here with ffmpeg and gifsicle
(odd sizes, zero and uneven delays, no loop extension, a loop count); more may be given.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def block_after(readme, heading):
    """The first ``` block after the heading."""
    start = readme.index(heading)
    match = re.search(r"```\n(.*?)```", readme[start:], re.S)
    return match.group(1)


def run(cmd, cwd, env=None, shell=False):
    result = subprocess.run(cmd, cwd=cwd, env=env, shell=shell, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, executable="/bin/bash" if shell else None)
    if result.returncode != 0:
        raise AssertionError(f"{cmd!r} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


def make_gif(folder, name, size, delays, loop):
    """A GIF of len(delays) frames of ffmpeg's test pattern, delays in 1/100 s, loop None: no
    looping extension."""
    base = os.path.join(folder, "base.gif")
    run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"testsrc=size={size}:rate=10",
         "-frames:v", str(len(delays)), base], folder)
    args = ["gifsicle", base]
    args += ["--no-loopcount"] if loop is None else [f"--loopcount={'forever' if loop == 0 else loop}"]
    for i, d in enumerate(delays):
        args += [f"-d{d}", f"#{i}"]
    path = os.path.join(folder, name)
    with open(path, "wb") as out:
        subprocess.run(args, stdout=out, check=True)
    os.remove(base)
    return path


def effective(delay_ms):
    return 100 if delay_ms < 20 else delay_ms


def check_gif(gifsplit_dir, readme, gif, failures):
    work = tempfile.mkdtemp(prefix="recipes-")
    env = dict(os.environ, PATH=gifsplit_dir + os.pathsep + os.environ["PATH"])
    label = os.path.basename(gif)
    try:
        shutil.copy(gif, os.path.join(work, "anim.gif"))
        run(block_after(readme, "### Re-assembling with ImageMagick or ffmpeg"), work, env, shell=True)
        meta = json.load(open(os.path.join(work, "anim", "frames.json")))
        delays = [f["delay_ms"] for f in meta["frames"]]
        n = meta["frame_count"]
        assert len(delays) == n and meta["complete"], f"{label}: not every frame written"

        # The rebuilt GIF, split again, says what the original says.
        run(["gifsplit", "-q", "--metadata", "-o", "again", "rebuilt.gif"], work, env)
        again = json.load(open(os.path.join(work, "again", "rebuilt", "frames.json")))
        for key in ("frame_count", "loop_count", "canvas"):
            if again[key] != meta[key]:
                failures.append(f"{label}: rebuilt GIF's {key} {again[key]} != {meta[key]}")
        if [f["delay_ms"] for f in again["frames"]] != delays:
            failures.append(f"{label}: rebuilt GIF's delays {[f['delay_ms'] for f in again['frames']]} != {delays}")

        # The video: frame i at the sum of the delays before it, and an end at the sum of all
        # (the last frame named twice marks it).
        out = run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time",
                   "-of", "csv=p=0", "anim.mp4"], work)
        pts = sorted(round(float(t) * 1000) for t in out.split())
        want, t = [], 0
        for d in delays:
            want.append(t)
            t += effective(d)
        want.append(t)
        if pts != want:
            failures.append(f"{label}: video timestamps {pts} != {want}")

        # The fixed-rate video: one frame per frame, at frame 0's rate.
        out = run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames,r_frame_rate",
                   "-of", "json", "anim.webm"], work)
        stream = json.loads(out)["streams"][0]
        if int(stream["nb_read_frames"]) != n:
            failures.append(f"{label}: fixed-rate video has {stream['nb_read_frames']} frames, not {n}")
        num, den = (int(x) for x in stream["r_frame_rate"].split("/"))
        if num * effective(delays[0]) != 1000 * den:
            failures.append(f"{label}: fixed-rate video runs at {stream['r_frame_rate']} for {delays[0]} ms")

        # The sprite sheets, twice over: a second run must not stop at a question.
        shutil.copy(gif, os.path.join(work, "sprite.gif"))
        sheet = block_after(readme, "### A sprite sheet")
        for _ in range(2):
            run(sheet, work, env, shell=True)
        w, h = meta["canvas"]["width"], meta["canvas"]["height"]
        for name, cols, rows in (("sprite-sheet.png", 8, (n + 7) // 8), ("sprite-sheet-ffmpeg.png", 10, 10)):
            out = run(["identify", "-format", "%w %h", name], work)
            if out.split() != [str(cols * w), str(rows * h)]:
                failures.append(f"{label}: {name} is {out}, not {cols * w} x {rows * h}")
    except AssertionError as e:
        failures.append(f"{label}: {e}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    gifsplit, readme_path = sys.argv[1], sys.argv[2]
    readme = open(readme_path, encoding="utf-8").read()
    gifsplit_dir = tempfile.mkdtemp(prefix="recipes-bin-")
    os.symlink(os.path.abspath(gifsplit), os.path.join(gifsplit_dir, "gifsplit"))
    gifs_dir = tempfile.mkdtemp(prefix="recipes-gifs-")
    gifs = [
        make_gif(gifs_dir, "odd.gif", "33x17", [7, 0, 13, 1, 25, 3], 3),
        make_gif(gifs_dir, "once.gif", "40x30", [0, 0, 0], None),
        make_gif(gifs_dir, "even.gif", "16x16", [4] * 12, 0),
    ] + sys.argv[3:]
    failures = []
    for gif in gifs:
        check_gif(gifsplit_dir, readme, gif, failures)
    shutil.rmtree(gifsplit_dir, ignore_errors=True)
    shutil.rmtree(gifs_dir, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(gifs)} GIF(s), {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
