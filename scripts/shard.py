#!/usr/bin/env python3
"""Shards of one list of GIF paths for gifsplit runs on several machines, and the runs' results
merged into one file.

  shard.py make-shards [--null] LIST N OUTDIR
      Deals the paths of LIST (one a line; NUL-separated with --null; "-" reads standard input)
      into OUTDIR/shard-0000.list ... shard-(N-1).list, in the same separator, for
      `gifsplit [--null] --files-from SHARD`. Blank entries are dropped. GIFs whose output
      folders could meet stay in one shard, so that no two runs compete for a folder and each
      GIF gets the folder one run over the whole list gives it: the GIFs of one folder whose
      names differ only in letter case or in ".gif.frames" endings (x.gif, x.GIF, X.gif,
      x.GIF.frames.gif), and a GIF with the GIFs inside the folder its frames go to (a.gif with
      a/...). These groups are dealt in list order, each to the shard that holds the fewest
      paths so far (the first such), so that single GIFs go round-robin. Every shard file is
      written, empty ones too, so that shard i exists for every task index i < N. An OUTDIR that
      already holds shards is refused: shards of two dealings must not mix.

  shard.py missing [--null] OUTDIR... > todo.list
      The paths of the OUTDIRs' shard lists that are still to do, one a line (NUL-separated with
      --null), in list order: those without a result in OUTDIR/shard-*.json or shard-*.part (a
      run cut off: its complete lines count), or whose result is "stopped" or "not reached".
      With each of them, the other GIFs of its group (see make-shards) are listed too, so that
      a re-run with --skip-existing gives every GIF the folder one run would give it.

  shard.py merge-results OUTDIR... > all.json
      Concatenates the `gifsplit --json` results OUTDIR/shard-*.json and shard-*.part (a run cut
      off) in shard order onto standard output, one object a line, each as gifsplit wrote it.
      When a GIF's path has several results (a shard run again), the last one counts, except
      that a "skipped" or "not reached" result does not replace one that says more. Lines that
      are not JSON objects (a run cut off mid-line) are left out and named on standard error;
      so are the paths of the OUTDIRs' shard lists that have no result, or only a "stopped" or
      "not reached" one. Exit status 1 when anything was left out or missing.
"""
import glob
import heapq
import json
import os
import re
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


# Names that a file system ignoring case may take as one, and the ".frames" folders a run gives
# a GIF whose folder another GIF has (x.GIF -> x.GIF.frames/, the folder of x.GIF.frames.gif).
FRAMES_ENDING = re.compile(rb"(\.gif\.frames(\.[0-9]+)?)+$")


def fold(name):
    return name.lower()  # ASCII letters only: bytes.lower() leaves the others alone


def folder_keys(path):
    """The folder path's frames may go to and the folder holding it, both folded and
    normalised: GIFs sharing either one of the first, or whose first is another's second, may
    meet."""
    path = os.path.normpath(fold(path))
    parent, name = os.path.split(path)
    stem = name[:-4] if name.endswith(b".gif") else name
    return os.path.join(parent, FRAMES_ENDING.sub(b"", stem)), parent


def groups_of(entries):
    """The entries in groups that must stay together, each group's members in list order, the
    groups in the order of their first member."""
    parent_of = list(range(len(entries)))

    def root(i):
        while parent_of[i] != i:
            parent_of[i] = parent_of[parent_of[i]]
            i = parent_of[i]
        return i

    def join(i, j):
        a, b = root(i), root(j)
        if a != b:
            parent_of[max(a, b)] = min(a, b)

    own = {}  # output folder key -> first entry
    keys = [folder_keys(e) for e in entries]
    for i, (out, _) in enumerate(keys):
        join(i, own.setdefault(out, i))
    for i, (_, holder) in enumerate(keys):
        if holder in own:  # a GIF inside the folder of another GIF
            join(i, own[holder])
    groups = {}
    for i in range(len(entries)):
        groups.setdefault(root(i), []).append(i)
    return [groups[r] for r in sorted(groups)]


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
    shards = [[] for _ in range(count)]
    load = [(0, i) for i in range(count)]  # a heap: the shard with the fewest paths first
    for group in groups_of(entries):
        size, least = heapq.heappop(load)
        shards[least] += group
        heapq.heappush(load, (size + len(group), least))
    for i in range(count):
        mine = [entries[k] for k in sorted(shards[i])]
        write_whole(os.path.join(outdir, SHARD_NAME.format(i)), b"".join(e + sep for e in mine))
    print(f"{len(entries)} paths in {count} shards in {outdir}")


def shard_lists(outdir):
    """The entries of the shard lists of outdir (bytes), whatever their separator, and whether
    any list is NUL-separated."""
    entries, null = [], False
    for name in sorted(glob.glob(os.path.join(glob.escape(outdir), "shard-*.list"))):
        data = open(name, "rb").read()
        sep = b"\0" if b"\0" in data else b"\n"
        null = null or sep == b"\0"
        entries += [e for e in data.split(sep) if e.strip()]
    return entries, null


def text(entry):
    return entry.decode("utf-8", "surrogateescape")


UNFINISHED = ("stopped", "not reached")
SAYS_LESS = ("skipped", "not reached")


def result_files(outdir):
    """The result files of outdir in shard order: a finished run's .json before a cut-off .part."""
    names = glob.glob(os.path.join(glob.escape(outdir), "shard-*.json"))
    names += glob.glob(os.path.join(glob.escape(outdir), "shard-*.part"))
    return sorted(names, key=lambda n: (n[:-5], n.endswith(".part")))


def read_results(outdirs, report):
    """The results of the outdirs by path: (status, line), the last one that counts. Calls
    report(message) for every line left out; returns the results and the count left out."""
    results = {}  # path (or a unique key when an object has none) -> (status, line), first-seen order
    problems = 0
    for outdir in outdirs:
        for name in result_files(outdir):
            try:
                with open(name, "rb") as f:
                    lines = f.read().split(b"\n")
            except OSError as e:
                report(f"cannot read {name}: {e.strerror}")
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
                    report(f"{name}:{number}: not a JSON object, left out")
                    problems += 1
                    continue
                key = obj.get("path") if isinstance(obj.get("path"), str) else (name, number)
                status = obj.get("status") if isinstance(obj.get("status"), str) else "split"
                earlier = results.get(key)
                if earlier and status in SAYS_LESS and earlier[0] not in SAYS_LESS:
                    continue
                results[key] = (status, line.strip())
    return results, problems


def check_folders(outdirs, usage):
    if not outdirs:
        fail(usage)
    for outdir in outdirs:
        if not os.path.isdir(outdir):
            fail(f"{outdir} is not a folder")


def merge_results(outdirs):
    check_folders(outdirs, "usage: shard.py merge-results OUTDIR... > all.json")
    listed = []
    for outdir in outdirs:
        listed += shard_lists(outdir)[0]
    results, problems = read_results(outdirs, lambda m: print(f"shard.py: {m}", file=sys.stderr))
    out = sys.stdout.buffer
    for _, line in results.values():  # each line as gifsplit wrote it
        out.write(line + b"\n")
    out.flush()
    missing = 0
    for entry in listed:
        got = results.get(text(entry))
        if got is None or got[0] in UNFINISHED:
            missing += 1
            what = "no result" if got is None else f"only a \"{got[0]}\" result"
            print(f"shard.py: {what} for {text(entry)}", file=sys.stderr)
    print(f"shard.py: {len(results)} results, {problems} lines left out, {missing} listed GIFs without a"
          " result", file=sys.stderr)
    return 1 if problems or missing else 0


def missing_paths(args):
    sep = b"\n"
    if args and args[0] == "--null":
        sep = b"\0"
        args = args[1:]
    check_folders(args, "usage: shard.py missing [--null] OUTDIR... > todo.list")
    listed = []
    for outdir in args:
        entries, _ = shard_lists(outdir)
        listed += entries
    results, _ = read_results(args, lambda m: None)  # a cut-off line is simply no result
    todo = []
    for group in groups_of(listed):
        if any(results.get(text(listed[i]), ("not reached",))[0] in UNFINISHED for i in group):
            todo += group
    seen = set()
    out = sys.stdout.buffer
    for i in sorted(todo):
        if listed[i] not in seen:
            seen.add(listed[i])
            out.write(listed[i] + sep)
    out.flush()
    print(f"shard.py: {len(seen)} of {len(set(listed))} listed paths still to do", file=sys.stderr)
    return 0


def main():
    commands = ("make-shards", "missing", "merge-results")
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        fail("usage: shard.py make-shards [--null] LIST N OUTDIR | missing [--null] OUTDIR... > todo.list"
             " | merge-results OUTDIR... > all.json")
    if sys.argv[1] == "make-shards":
        make_shards(sys.argv[2:])
        return 0
    if sys.argv[1] == "missing":
        return missing_paths(sys.argv[2:])
    return merge_results(sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
