#!/usr/bin/env python3
"""A list of 1 000 000 paths that do not exist: the time and peak memory of a run over it (with
and without --json; target: well under 30 s, memory linear in the list), and how soon a SIGTERM
ends the run while the list is gathered and while the results are printed (target: within a
second).
"""
import argparse
import os
import signal
import subprocess
import tempfile
import time


def run(cmd, stdout_path):
    """Wall seconds, peak MiB and exit status of cmd, its standard output into stdout_path."""
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status)


def stop_after(cmd, stdout_path, ready):
    """Starts cmd, sends SIGTERM once ready(elapsed) holds: seconds from the signal to the exit,
    and the exit status."""
    with open(stdout_path, "wb") as out:
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL)
        start = time.perf_counter()
        while p.poll() is None and not ready(time.perf_counter() - start):
            time.sleep(0.005)
        sent = time.perf_counter()
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
        status = p.wait()
    return time.perf_counter() - sent, status


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gifsplit", required=True)
    ap.add_argument("--count", type=int, default=1000000)
    a = ap.parse_args()
    gifsplit = os.path.abspath(a.gifsplit)
    with tempfile.TemporaryDirectory(prefix="gifsplit-missing-") as work:
        listed = os.path.join(work, "missing.list")
        with open(listed, "w") as f:
            for i in range(a.count):
                f.write(f"{work}/nowhere/d{i % 1000}/m{i}.gif\n")
        out = os.path.join(work, "out.json")
        print(f"{a.count} missing paths listed:")
        for extra in ([], ["--json"]):
            wall, mem, status = run([gifsplit, "-q", *extra, "--files-from", listed], out)
            lines = sum(1 for _ in open(out, "rb"))
            print(f"  gifsplit -q {' '.join(extra + ['--files-from LIST']):<25} {wall:6.2f} s  {mem:7.1f} MiB"
                  f"  exit {status}, {lines} lines on standard output (target: under 30 s)")
        # A signal while the list is gathered (a quarter of the run's time in), and one while the
        # results are printed (once a tenth of them are out).
        gather, status = stop_after([gifsplit, "-q", "--json", "--files-from", listed], out,
                                    lambda t: t > wall / 4)
        print(f"  SIGTERM while gathering: exit {status} {gather:.3f} s after the signal (target: under 1 s)")
        size = os.path.getsize(listed) // 10
        printing, status = stop_after([gifsplit, "-q", "--json", "--files-from", listed], out,
                                      lambda t: os.path.exists(out) and os.path.getsize(out) > size)
        print(f"  SIGTERM while printing:  exit {status} {printing:.3f} s after the signal (target: under 1 s)")


if __name__ == "__main__":
    main()
