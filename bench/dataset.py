#!/usr/bin/env python3
"""A data set of many tiny GIFs in a tree of folders, split under -o as a data-set user would:
the list of every GIF (`--null --files-from`) against a scan of the tree, with all cores, and the
resume of the finished set (`--skip-existing`) against the first run. Prints wall seconds and the
peak memory of each run, and the targets: the list within 1.2 x the scan, at most 200 MB, the
resume at least 20 x faster than the first run.
"""
import argparse
import os
import shutil
import struct
import subprocess
import time


def lzw_codes(pixels):
    """GIF image data for pixels (indices 0-3, minimum code size 2): a clear code before every two
    pixels keeps every code three bits wide."""
    codes = []
    for i in range(0, len(pixels), 2):
        codes.append(4)
        codes.extend(pixels[i:i + 2])
    codes.append(5)
    bits = 0
    count = 0
    out = bytearray()
    for c in codes:
        bits |= c << count
        count += 3
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits & 0xFF)
    data = bytearray([2])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        data.append(len(chunk))
        data += chunk
    data.append(0)
    return bytes(data)


def tiny_gif(seed, size=8, frames=3):
    """An animated GIF of frames frames, size x size pixels, four colours, drawn from seed."""
    palette = bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255])
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", size, size, 0x81, 0, 0) + palette)
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for f in range(frames):
        out += b"\x21\xf9\x04\x04" + struct.pack("<H", 10) + b"\x00\x00"
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, size, size, 0)
        out += lzw_codes([(x * (seed + 1) + y * (f + 2) + seed) % 4 for y in range(size) for x in range(size)])
    out += b"\x3b"
    return bytes(out)


def make_tree(root, count, per_folder):
    """count GIFs, per_folder to a folder, each of its own name; kept once made."""
    mark = os.path.join(root, ".complete")
    if os.path.exists(mark) and open(mark).read() == str(count):
        return
    shutil.rmtree(root, ignore_errors=True)
    variants = [tiny_gif(s, 6 + s % 5, 2 + s % 3) for s in range(16)]
    for i in range(count):
        folder = os.path.join(root, "tree", f"d{i // per_folder:04d}")
        if i % per_folder == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, f"{i:06d}.gif"), "wb") as f:
            f.write(variants[i % len(variants)])
    with open(mark, "w") as f:
        f.write(str(count))


def measure(cmd):
    """Wall seconds, peak MiB and status of cmd (its output dropped)."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = p.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        print(f"  (status {code}: {err.strip().splitlines()[-1] if err.strip() else ''})")
    return wall, usage.ru_maxrss / 1024.0


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gifsplit", required=True)
    ap.add_argument("--data", required=True, help="where the tree is made and split")
    ap.add_argument("--count", type=int, default=100000)
    ap.add_argument("--per-folder", type=int, default=1000)
    a = ap.parse_args()
    gifsplit = os.path.abspath(a.gifsplit)
    root = os.path.abspath(a.data)
    make_tree(root, a.count, a.per_folder)
    tree = os.path.join(root, "tree")
    listing = os.path.join(root, "all.list")
    with open(listing, "wb") as f:
        for d, subdirs, files in os.walk(tree):
            subdirs.sort()
            for name in sorted(files):
                f.write(os.path.join(d, name).encode() + b"\0")
    scan_out, list_out = os.path.join(root, "out-scan"), os.path.join(root, "out-list")
    for out in (scan_out, list_out):
        shutil.rmtree(out, ignore_errors=True)
    nproc = os.cpu_count() or 1
    base = [gifsplit, "--quiet", "--jobs", str(nproc)]
    scan = measure(base + ["-o", scan_out, tree])
    first = measure(base + ["-o", list_out, "--null", "--files-from", listing])
    resume = measure(base + ["--skip-existing", "-o", list_out, "--null", "--files-from", listing])
    same = count_files(scan_out) == count_files(list_out)
    shutil.rmtree(scan_out, ignore_errors=True)
    shutil.rmtree(list_out, ignore_errors=True)
    print(f"\nData set: {a.count} tiny GIFs in folders of {a.per_folder}, -o, --jobs {nproc}; wall s / peak MiB")
    for name, (wall, mem) in (("scan of the tree", scan), ("list (--null --files-from)", first),
                              ("resume (--skip-existing)", resume)):
        print(f"  {name:32s} {wall:8.3f} s {mem:8.1f} MiB")
    print("Targets (data set)")
    print(f"  list / scan: x{first[0] / scan[0]:.2f} (target <= 1.2); same files as the scan: {same}")
    print(f"  peak memory of the list: {first[1]:.1f} MiB (target <= 200)")
    print(f"  first run / resume: x{first[0] / resume[0]:.1f} (target >= 20)")


if __name__ == "__main__":
    main()
