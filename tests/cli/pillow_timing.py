"""Compares the timing in frames.json files with what Pillow reads from the same GIFs.

Usage: pillow_timing.py GIF FRAMES_JSON [GIF FRAMES_JSON ...]
Prints one line per GIF ("ok NAME frames=N loop=L" or "mismatch NAME: ..."); exits 0 when all
agree, 1 on a mismatch, 77 when Pillow is not installed.
"""
import json
import sys

try:
    from PIL import Image
except ImportError:
    print("Pillow is not installed")
    sys.exit(77)


def pillow_timing(path):
    """Per-frame delays in ms and the loop count (None when the GIF has none), as Pillow sees them."""
    delays = []
    with Image.open(path) as im:
        loop = im.info.get("loop")
        for i in range(getattr(im, "n_frames", 1)):
            im.seek(i)
            delays.append(im.info.get("duration") or 0)
        loop = im.info.get("loop", loop)
    return delays, loop


def main(args):
    status = 0
    for gif, meta in zip(args[0::2], args[1::2]):
        with open(meta, encoding="utf-8") as f:
            doc = json.load(f)
        ours = [fr["delay_ms"] for fr in doc["frames"]]
        delays, loop = pillow_timing(gif)
        problems = []
        if ours != delays:
            problems.append(f"delays {ours[:8]}... (n={len(ours)}) != Pillow {delays[:8]}... (n={len(delays)})")
        if doc["loop_count"] != loop:
            problems.append(f"loop {doc['loop_count']} != Pillow {loop}")
        if problems:
            status = 1
            print(f"mismatch {gif}: " + "; ".join(problems))
        else:
            print(f"ok {gif} frames={len(ours)} loop={loop}")
    return status


sys.exit(main(sys.argv[1:]))
