#!/usr/bin/env python3
"""How close one GIF's split comes to what the machine can do, against ffmpeg and ImageMagick.

For each benchmark GIF, in interleaved rounds (medians): gifsplit at all cores and at one thread
(and an older build beside it with --baseline), ffmpeg (-fps_mode passthrough: one PNG per
GIF frame) and, on the large screens, ImageMagick. The floor of a run at N threads is its CPU
time / N, the wall time it would take with every thread busy all the time; the floor ratio is
its wall time against that. Then the CPU cost and the bytes of each --compression-level, and
with --profile a per-thread profile (perf) of the split at all cores: the share of the samples
each thread took and where the job's own thread spends its time.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

from compare import measure

GIFS = ["medium.gif", "medium-O3.gif", "medium-interlace.gif", "small100.gif", "small1000.gif", "hd40.gif",
        "sprite-background.gif", "sprite-previous.gif", "pan.gif", "screen4096.gif"]
NAMES = {"medium.gif": "medium", "small1000.gif": "long", "hd40.gif": "big", "screen4096.gif": "4096 x 4096"}
WITH_MAGICK = {"medium.gif", "hd40.gif", "screen4096.gif"}


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)


def medians(runs):
    return (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs), max(r[2] for r in runs))


def budget_mib():
    """The storage one picture may take by default: an eighth of the physical memory."""
    try:
        return os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 8 / 2**20
    except (ValueError, OSError):
        return None


def profile(gifsplit, src, nproc, work):
    """perf's samples of a split at all cores, by thread, and the job's thread by function."""
    data = os.path.join(work, "perf.data")
    out = os.path.join(work, "prof")
    shutil.rmtree(out, ignore_errors=True)
    rec = subprocess.run(["perf", "record", "-q", "-F", "1999", "-o", data, "--", gifsplit, "-q", "--jobs",
                          str(nproc), "-o", out, src], capture_output=True, text=True)
    if rec.returncode != 0:
        print(f"  (perf record failed: {rec.stderr.strip()[-200:]})")
        return
    rep = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "pid", "--stdio"],
                         capture_output=True, text=True).stdout
    threads = [(float(m.group(1)), int(m.group(2))) for m in re.finditer(r"^\s*([\d.]+)%\s+(\d+):", rep, re.M)]
    if not threads:
        print("  (no samples)")
        return
    job = min(t for _, t in threads)  # the process's first thread has the lowest id
    share = {t: s for s, t in threads}
    others = sorted((s for t, s in share.items() if t != job), reverse=True)
    fair = 100.0 / max(1, min(nproc, len(threads)))
    print(f"  threads sampled: {len(threads)}; job's thread {share[job]:.1f} % of the samples"
          f" (an even share would be {fair:.1f} %); other threads: busiest {others[0] if others else 0:.1f} %,"
          f" median {statistics.median(others) if others else 0:.1f} %")
    syms = subprocess.run(["perf", "report", "-i", data, "--no-children", "--tid", str(job), "--sort", "dso,sym",
                           "--stdio"], capture_output=True, text=True).stdout
    rows = [(float(m.group(1)), m.group(2).strip()) for m in re.finditer(r"^\s*([\d.]+)%\s+(.*)$", syms, re.M)]
    total = sum(p for p, _ in rows) or 1.0
    for p, name in rows[:8]:
        print(f"    {100 * p / total:5.1f} % of the job's thread  {name[:90]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gifsplit", required=True)
    ap.add_argument("--baseline", help="an older gifsplit, run beside this one")
    ap.add_argument("--data", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--profile", action="store_true", help="per-thread profile with perf")
    ap.add_argument("--only-levels", action="store_true", help="only the --compression-level table")
    a = ap.parse_args()
    gifsplit = os.path.abspath(a.gifsplit)
    baseline = os.path.abspath(a.baseline) if a.baseline else None
    nproc = os.cpu_count() or 1
    work = tempfile.mkdtemp(prefix="gifsplit-pipeline-")
    out = os.path.join(work, "out")
    have_ffmpeg = shutil.which("ffmpeg") is not None
    have_magick = shutil.which("convert") is not None
    # ImageMagick's default policy refuses pictures of 4096 x 4096 (256 MiB of pixel cache): a
    # policy of its own for these runs, in a folder read before the system's.
    with open(os.path.join(work, "policy.xml"), "w") as f:
        f.write('<policymap>\n  <policy domain="resource" name="memory" value="8GiB"/>\n'
                '  <policy domain="resource" name="map" value="8GiB"/>\n'
                '  <policy domain="resource" name="area" value="1GP"/>\n'
                '  <policy domain="resource" name="disk" value="16GiB"/>\n</policymap>\n')
    os.environ["MAGICK_CONFIGURE_PATH"] = work
    print(f"cores: {nproc}; {a.rounds} interleaved rounds, medians; floor = CPU / threads; "
          f"ratio = wall / floor")
    results = {}
    for g in GIFS:
        src = os.path.join(a.data, g)
        if not os.path.exists(src) or a.only_levels:
            continue
        tools = {f"gifsplit -j{nproc}": [gifsplit, "-q", "--jobs", str(nproc), "-o", out, src],
                 "gifsplit -j1": [gifsplit, "-q", "--jobs", "1", "-o", out, src]}
        if baseline:
            tools[f"baseline -j{nproc}"] = [baseline, "-q", "--jobs", str(nproc), "-o", out, src]
            tools["baseline -j1"] = [baseline, "-q", "--jobs", "1", "-o", out, src]
        if have_ffmpeg:
            tools["ffmpeg"] = ["ffmpeg", "-v", "error", "-i", src, "-fps_mode", "passthrough",
                               os.path.join(out, "%d.png")]
        if have_magick and g in WITH_MAGICK:
            tools["convert -coalesce"] = ["convert", src, "-coalesce", os.path.join(out, "%d.png")]
        runs = {k: [] for k in tools}
        for _ in range(a.rounds):
            for k, cmd in tools.items():
                try:
                    runs[k].append(measure(cmd, out))
                except RuntimeError as E:
                    if k.startswith(("gifsplit", "baseline")):
                        raise
                    print(f"  ({k} failed: {str(E).splitlines()[0][:120]})")
        row = {k: medians(v) for k, v in runs.items() if v}
        results[g] = row
        print(f"\n{g} ({NAMES.get(g, '')})".replace(" ()", ""))
        for k, (wall, cpu, mem) in row.items():
            threads = nproc if k.endswith(f"-j{nproc}") else 1
            floor = cpu / threads
            extra = f"  floor {floor:7.3f} s  ratio {wall / floor:5.2f}" if k.startswith(("gifsplit", "baseline")) else ""
            print(f"  {k:20s} wall {wall:7.3f} s  CPU {cpu:7.3f} s  peak {mem:7.1f} MiB{extra}")

    def wall(g, k):
        return results[g][k][0]

    def ratio(g):
        w, c, _ = results[g][f"gifsplit -j{nproc}"]
        return w / (c / nproc)

    print("\nTargets" if results else "")
    if "medium.gif" in results:
        print(f"  medium at {nproc} threads: {ratio('medium.gif'):.2f} x its floor (target <= 1.3)")
        if have_ffmpeg:
            print(f"  medium: {wall('medium.gif', 'ffmpeg') / wall('medium.gif', f'gifsplit -j{nproc}'):.2f} x"
                  " faster than ffmpeg (target >= 6)")
    if "hd40.gif" in results and have_ffmpeg:
        print(f"  big: {wall('hd40.gif', 'ffmpeg') / wall('hd40.gif', f'gifsplit -j{nproc}'):.2f} x faster than"
              " ffmpeg (target >= 3)")
    if "screen4096.gif" in results:
        r = results["screen4096.gif"]
        ours = wall("screen4096.gif", f"gifsplit -j{nproc}")
        peers = ", ".join(f"{k} {r[k][0] / ours:.2f} x" for k in ("ffmpeg", "convert -coalesce") if k in r)
        budget = budget_mib()
        print(f"  ten 4096 x 4096 frames: {ours:.3f} s; slower peers: {peers} (target > 1); peak"
              f" {r[f'gifsplit -j{nproc}'][2]:.0f} MiB" + (f" of a {budget:.0f} MiB budget" if budget else ""))
    if "small1000.gif" in results:
        print(f"  long at {nproc} threads: {ratio('small1000.gif'):.2f} x its floor (target <= 1.5)")
    if baseline:
        for g in results:
            print(f"  {g}: --jobs 1 takes {wall(g, 'gifsplit -j1') / wall(g, 'baseline -j1'):.2f} x the baseline's"
                  f" wall, --jobs {nproc} {wall(g, f'gifsplit -j{nproc}') / wall(g, f'baseline -j{nproc}'):.2f} x"
                  " (target <= 1)")

    # The deflate levels: CPU of the whole set at one thread and bytes; the default and level 1
    # in interleaved rounds, the other levels once.
    print("\n--compression-level on the benchmark GIFs but the 4096 x 4096 one (one thread, CPU summed"
          f" over the GIFs; the default and level 1: median of {a.rounds} interleaved rounds)")
    set_ = [os.path.join(a.data, g) for g in GIFS if g != "screen4096.gif" and os.path.exists(os.path.join(a.data, g))]
    levels = [None] + list(range(10))
    cpu = {lv: [] for lv in levels}
    size = {}

    def split_set(lv):
        opt = [] if lv is None else ["--compression-level", str(lv)]
        total, bytes_ = 0.0, 0
        for src in set_:
            total += measure([gifsplit, "-q", "--jobs", "1", *opt, "-o", out, src], out)[1]
            bytes_ += folder_bytes(out)
        cpu[lv].append(total)
        size[lv] = bytes_

    for r in range(a.rounds):
        for lv in levels if r == 0 else (None, 1):
            split_set(lv)
    base = statistics.median(cpu[None])
    for lv in levels[1:]:
        c = statistics.median(cpu[lv])
        print(f"  level {lv}: CPU {c:6.2f} s = {c / base:.2f} x the default's, {size[lv] / 1e6:7.2f} MB ="
              f" {size[lv] / size[None]:.2f} x the default's")
    print(f"  target: level 1 at most 0.6 x the default's CPU: {statistics.median(cpu[1]) / base:.2f}")

    if a.profile:
        if shutil.which("perf") is None:
            print("\n(no perf: no per-thread profile)")
        else:
            for g in ("medium.gif", "hd40.gif", "screen4096.gif"):
                src = os.path.join(a.data, g)
                if os.path.exists(src):
                    print(f"\nPer-thread profile, {g} at {nproc} threads")
                    profile(gifsplit, src, nproc, work)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
