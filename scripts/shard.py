#!/usr/bin/env python3
"""Shards of one list of GIF paths for gifsplit runs on several machines, and the runs' results
merged into one file.

  shard.py make-shards [--null] LIST N OUTDIR
      Deals the paths of LIST (one a line; NUL-separated with --null; "-" reads standard input)
      round-robin into OUTDIR/shard-0000.list ... shard-(N-1).list, in the same separator, for
      `gifsplit [--null] --files-from SHARD`. Blank entries are dropped. Every shard file is
      written, empty ones too, so that shard i exists for every task index i < N. An OUTDIR that
      already holds shards is refused: shards of two dealings must not mix.

  shard.py merge-results OUTDIR... > all.json
      Concatenates the `gifsplit --json` results OUTDIR/shard-*.json (one JSON object a line) in
      shard order onto standard output, one object a line, each as gifsplit wrote it. When a
      GIF's path has several results (a shard run again), the last one counts. Lines that are not JSON objects (a run cut off
      mid-line) are left out and named on standard error; so are the paths of the OUTDIRs' shard
      lists that have no result. Exit status 1 when anything was left out or missing.
"""
import glob
import json
import os
import sys
import tempfile

SHARD_NAME = "shard-{:04d}.list"


def fail(message, status=2):
    print(f"shard.py: {message}", file=sys.stderr)
    sys.exit(status)


def read_entries(source, sep):
    data = sys.stdin.buffer.read() if source == "-" else open(source, "rb").read()
    return [e for e in data.split(sep) if e.strip()]


def write_whole(path, data):
    """Writes data to path through a temporary file beside it: the name never holds a part."""
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".shard-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def make_shards(args):
    sep = b"\n"
    if args and args[0] == "--null":
        sep = b"\0"
        args = args[1:]
    if len(args) != 3:
        fail("usage: shard.py make-shards [--null] LIST N OUTDIR")
    source, count, outdir = args
    if not count.isdigit() or not 1 <= int(count) <= 100000:
        fail("N must be a number from 1 to 100000")
    count = int(count)
    try:
        entries = read_entries(source, sep)
    except OSError as e:
        fail(f"cannot read {source}: {e.strerror}")
    os.makedirs(outdir, exist_ok=True)
    if glob.glob(os.path.join(glob.escape(outdir), "shard-*.list")):
        fail(f"{outdir} already holds shards; remove them or choose another folder")
    for i in range(count):
        mine = entries[i::count]
        write_whole(os.path.join(outdir, SHARD_NAME.format(i)), b"".join(e + sep for e in mine))
    print(f"{len(entries)} paths in {count} shards in {outdir}")


def shard_lists(outdir):
    """The paths of the shard lists of outdir, whatever their separator."""
    paths = []
    for name in sorted(glob.glob(os.path.join(glob.escape(outdir), "shard-*.list"))):
        data = open(name, "rb").read()
        sep = b"\0" if b"\0" in data else b"\n"
        paths += [e.decode("utf-8", "surrogateescape") for e in data.split(sep) if e.strip()]
    return paths


def merge_results(outdirs):
    if not outdirs:
        fail("usage: shard.py merge-results OUTDIR... > all.json")
    results = {}  # path (or a unique key when an object has none) -> object, in first-seen order
    listed = []
    problems = 0
    for outdir in outdirs:
        if not os.path.isdir(outdir):
            fail(f"{outdir} is not a folder")
        listed += shard_lists(outdir)
        for name in sorted(glob.glob(os.path.join(glob.escape(outdir), "shard-*.json"))):
            try:
                with open(name, "rb") as f:
                    lines = f.read().split(b"\n")
            except OSError as e:
                print(f"shard.py: cannot read {name}: {e.strerror}", file=sys.stderr)
                problems += 1
                continue
            for number, line in enumerate(lines, 1):
                if not line.strip():
                    continue
                try:
                    obj = json.loads(line)
                except ValueError:
                    obj = None
                if not isinstance(obj, dict):
                    print(f"shard.py: {name}:{number}: not a JSON object, left out", file=sys.stderr)
                    problems += 1
                    continue
                key = obj.get("path") if isinstance(obj.get("path"), str) else (name, number)
                results[key] = line.strip()  # a later run of the same GIF replaces the earlier one
    out = sys.stdout.buffer
    for line in results.values():  # each line as gifsplit wrote it
        out.write(line + b"\n")
    out.flush()
    missing = [p for p in listed if p not in results]
    for p in missing:
        print(f"shard.py: no result for {p}", file=sys.stderr)
    print(f"shard.py: {len(results)} results, {problems} lines left out, {len(missing)} listed GIFs without a"
          " result", file=sys.stderr)
    return 1 if problems or missing else 0


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("make-shards", "merge-results"):
        fail("usage: shard.py make-shards [--null] LIST N OUTDIR | merge-results OUTDIR... > all.json")
    if sys.argv[1] == "make-shards":
        make_shards(sys.argv[2:])
        return 0
    return merge_results(sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
