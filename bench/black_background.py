#!/usr/bin/env python3
"""What --remove-black-background costs: CPU time and peak memory of gifsplit with and without
the option on the same GIF, the best of N runs each, and their ratios against the targets
(CPU at most 1.25 x, peak memory at most 1.5 x)."""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import measure  # noqa: E402

CPU_TARGET = 1.25
MEMORY_TARGET = 1.5


def best_of(runs, cmd, out):
    """The least CPU time and the least peak memory over the runs (each is noisy on its own)."""
    results = [measure(cmd, out) for _ in range(runs)]
    return min(r[1] for r in results), min(r[2] for r in results)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gifsplit", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("gifs", nargs="*", default=["medium.gif", "hd40.gif"])
    a = ap.parse_args()
    gifsplit = os.path.abspath(a.gifsplit)
    work = tempfile.mkdtemp(prefix="gifsplit-black-")
    ok = True
    print(f"black background removal, --jobs {a.jobs}, best of {a.runs} runs: CPU seconds / peak MiB")
    try:
        for g in a.gifs:
            src = os.path.join(a.data, g)
            if not os.path.exists(src):
                print(f"  {g}: missing (bench/make-gifs.sh makes it)")
                ok = False
                continue
            copy = os.path.join(work, g)
            shutil.copyfile(src, copy)
            out = os.path.join(work, os.path.splitext(g)[0])
            base = [gifsplit, "--quiet", "--jobs", str(a.jobs)]
            plain = best_of(a.runs, base + [copy], out)
            removal = best_of(a.runs, base + ["--remove-black-background", copy], out)
            cpu, mem = removal[0] / plain[0], removal[1] / plain[1]
            verdict = "ok" if cpu <= CPU_TARGET and mem <= MEMORY_TARGET else "OVER TARGET"
            ok &= verdict == "ok"
            print(f"  {g:12s} plain {plain[0]:7.3f} s {plain[1]:7.1f} MiB   option {removal[0]:7.3f} s "
                  f"{removal[1]:7.1f} MiB   CPU x{cpu:.2f} (<= {CPU_TARGET}), memory x{mem:.2f} "
                  f"(<= {MEMORY_TARGET})  {verdict}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
