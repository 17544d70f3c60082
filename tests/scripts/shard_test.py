#!/usr/bin/env python3
"""scripts/shard.py: shards of one list, and gifsplit --json results merged from their runs."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "shard.py")


def shard(*args, stdin=b""):
    return subprocess.run([sys.executable, SCRIPT] + list(args), input=stdin, capture_output=True)


def result(path, frames, failures=(), status=None):
    """One line of `gifsplit --json` output, written by hand (without a status: as before it had one)."""
    obj = dict(path=path, output=path[:-4] + "/", frames=frames, failures=list(failures), warnings=[], seconds=0.01)
    if status:
        obj["status"] = status
    return json.dumps(obj)


class MakeShards(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def read(self, i, sep=b"\n"):
        data = open(os.path.join(self.dir, "out", f"shard-{i:04d}.list"), "rb").read()
        return [e for e in data.split(sep) if e]

    def test_every_path_once_balanced_in_list_order(self):
        paths = [f"/data/gifs {i}/a{i}.gif".encode() for i in range(10)]
        lst = os.path.join(self.dir, "all.list")
        with open(lst, "wb") as f:
            f.write(b"\n".join(paths[:5]) + b"\n\n" + b"\n".join(paths[5:]) + b"\n")
        r = shard("make-shards", lst, "3", os.path.join(self.dir, "out"))
        self.assertEqual(r.returncode, 0, r.stderr)
        shards = [self.read(i) for i in range(3)]
        self.assertEqual(sorted(p for s in shards for p in s), sorted(paths))
        self.assertEqual(shards, [paths[0::3], paths[1::3], paths[2::3]])  # dealt round-robin

    def test_gifs_whose_folders_could_meet_share_a_shard(self):
        groups = [
            [b"/d/x.gif", b"/d/x.GIF", b"/d/X.gif", b"/d/x.GIF.frames.gif", b"/d/./x.gif.frames.2.gif"],
            [b"/d/a.gif", b"/d/a/0.png.gif", b"/d/A/c.gif"],
            [b"rel/.gif", b"rel/.gif.frames.gif"],
        ]
        # Beside those: other names, other folders, and one below a GIF's folder (a frame file's
        # name is never a folder there).
        alone = [b"/d/y.gif", b"/d/z/x.gif", b"/e/x.gif", b"/d/xx.gif", b"/d/x.gif.framesy.gif", b"/d/a/deep/b.gif"]
        # The members of each group apart in the list, mixed with the others.
        paths = []
        for k in range(6):
            paths += [g[k] for g in groups if k < len(g)] + alone[k:k + 1]
        lst = os.path.join(self.dir, "all.list")
        with open(lst, "wb") as f:
            f.write(b"\n".join(paths) + b"\n")
        r = shard("make-shards", lst, "4", os.path.join(self.dir, "out"))
        self.assertEqual(r.returncode, 0, r.stderr)
        shards = [self.read(i) for i in range(4)]
        self.assertEqual(sorted(p for s in shards for p in s), sorted(paths))
        for g in groups:
            holding = [i for i, s in enumerate(shards) if any(p in s for p in g)]
            self.assertEqual(len(holding), 1, (g, shards))
            self.assertEqual([p for p in shards[holding[0]] if p in g], g)  # in list order
        # The single ones spread over the shards with fewer paths.
        self.assertEqual(sorted(len(s) for s in shards), [3, 4, 4, 5])

    def test_null_separated_from_stdin_and_empty_shards(self):
        paths = [b"/data/new\nline.gif", b"/data/plain.gif"]
        r = shard("make-shards", "--null", "-", "4", os.path.join(self.dir, "out"), stdin=b"\0".join(paths) + b"\0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read(0, b"\0") + self.read(1, b"\0"), paths)
        self.assertEqual(self.read(2, b"\0") + self.read(3, b"\0"), [])  # every task index has its file

    def test_refuses_a_folder_with_shards_and_bad_counts(self):
        out = os.path.join(self.dir, "out")
        lst = os.path.join(self.dir, "all.list")
        with open(lst, "w") as f:
            f.write("/a.gif\n/b.gif\n")
        self.assertEqual(shard("make-shards", lst, "2", out).returncode, 0)
        before = self.read(0)
        r = shard("make-shards", lst, "1", out)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"already holds shards", r.stderr)
        self.assertEqual(self.read(0), before)
        self.assertFalse(os.path.exists(os.path.join(out, "shard-0002.list")))
        for n in ("0", "x", "-3"):
            self.assertEqual(shard("make-shards", lst, n, os.path.join(self.dir, "o" + n)).returncode, 2, n)
        self.assertEqual(shard("make-shards", os.path.join(self.dir, "none.list"), "2", out).returncode, 2)
        self.assertEqual([e for e in os.listdir(out) if e.startswith(".")], [])  # no temporary left


class MergeResults(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.hosts = []
        for h in range(2):
            d = os.path.join(self.tmp.name, f"host{h}")
            os.makedirs(d)
            self.hosts.append(d)

    def tearDown(self):
        self.tmp.cleanup()

    def put(self, host, name, text):
        with open(os.path.join(self.hosts[host], name), "w") as f:
            f.write(text)

    def test_one_object_a_line_from_every_folder_in_shard_order(self):
        self.put(0, "shard-0001.json", result("/d/c.gif", 1) + "\n")
        self.put(0, "shard-0000.json", result("/d/a.gif", 3) + "\n" + result("/d/b.gif", 10) + "\n")
        self.put(1, "shard-0002.json", result("/d/é.gif", 2, failures=["is damaged"]) + "\n")
        self.put(0, "shard-0000.list", "/d/a.gif\n/d/b.gif\n")
        self.put(1, "shard-0003.part", result("/d/cut.gif", 1) + "\n")  # a run cut off: its results count
        r = shard("merge-results", *self.hosts)
        self.assertEqual(r.returncode, 0, r.stderr)
        objs = [json.loads(line) for line in r.stdout.decode().splitlines()]
        self.assertEqual([o["path"] for o in objs], ["/d/a.gif", "/d/b.gif", "/d/c.gif", "/d/é.gif", "/d/cut.gif"])
        self.assertEqual(objs[3]["failures"], ["is damaged"])
        self.assertEqual(r.stdout.decode().splitlines()[3], result("/d/é.gif", 2, failures=["is damaged"]))
        self.assertEqual(objs[1]["frames"], 10)

    def test_cut_lines_and_missing_results_are_named_and_fail(self):
        self.put(0, "shard-0000.list", "/d/a.gif\n/d/b.gif\n/d/c.gif\n")
        self.put(0, "shard-0000.json", result("/d/a.gif", 3) + "\n" + result("/d/b.gif", 1)[:20])
        r = shard("merge-results", self.hosts[0])
        self.assertEqual(r.returncode, 1)
        self.assertEqual([json.loads(line)["path"] for line in r.stdout.decode().splitlines()], ["/d/a.gif"])
        err = r.stderr.decode()
        self.assertIn("shard-0000.json:2: not a JSON object", err)
        self.assertIn("no result for /d/b.gif", err)
        self.assertIn("no result for /d/c.gif", err)

    def test_a_later_run_of_a_gif_replaces_the_earlier(self):
        self.put(0, "shard-0000.json", result("/d/a.gif", 0, failures=["cannot be opened"]) + "\n")
        self.put(1, "shard-0000.json", result("/d/a.gif", 5) + "\n")
        r = shard("merge-results", *self.hosts)
        self.assertEqual(r.returncode, 0, r.stderr)
        objs = [json.loads(line) for line in r.stdout.decode().splitlines()]
        self.assertEqual(len(objs), 1)
        self.assertEqual(objs[0]["frames"], 5)

    def test_partial_shards_and_a_resumed_run(self):
        # The first run was stopped: shard 0 finished, shard 1 cut off mid-line.
        self.put(0, "shard-0000.list", "/d/a.gif\n/d/x.gif\n/d/x.GIF\n")
        self.put(0, "shard-0001.list", "/d/b.gif\n/d/c.gif\n/d/d.gif\n/d/e.gif\n")
        self.put(0, "shard-0000.json", result("/d/a.gif", 2, status="split") + "\n" +
                 result("/d/x.gif", 2, status="split") + "\n" +
                 result("/d/x.GIF", 1, ["was not split completely"], status="stopped") + "\n")
        self.put(0, "shard-0001.part", result("/d/b.gif", 3, status="damaged") + "\n" +
                 result("/d/c.gif", 0, ["is not a GIF file"], status="failed") + "\n" +
                 result("/d/d.gif", 0, status="not reached") + "\n" + result("/d/e.gif", 4)[:25])
        r = shard("missing", self.hosts[0])
        self.assertEqual(r.returncode, 0, r.stderr)
        # x.GIF was stopped: it goes again with x.gif, which competes with it for x/.
        self.assertEqual(r.stdout, b"/d/x.gif\n/d/x.GIF\n/d/d.gif\n/d/e.gif\n")
        self.assertIn(b"4 of 7 listed paths still to do", r.stderr)
        self.assertEqual(shard("missing", "--null", self.hosts[0]).stdout, b"/d/x.gif\0/d/x.GIF\0/d/d.gif\0/d/e.gif\0")
        r = shard("merge-results", self.hosts[0])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"only a \"stopped\" result for /d/x.GIF", r.stderr)
        self.assertIn(b"only a \"not reached\" result for /d/d.gif", r.stderr)
        self.assertIn(b"no result for /d/e.gif", r.stderr)
        # The re-run of the to-do list, with --skip-existing: done, and merged after the first.
        self.put(1, "shard-0000.list", "/d/x.gif\n/d/x.GIF\n/d/d.gif\n/d/e.gif\n")
        self.put(1, "shard-0000.json", result("/d/x.gif", 0, status="skipped") + "\n" +
                 result("/d/x.GIF", 1, status="split") + "\n" + result("/d/d.gif", 1, status="split") + "\n" +
                 result("/d/e.gif", 4, status="split") + "\n")
        self.assertEqual(shard("missing", *self.hosts).stdout, b"")
        r = shard("merge-results", *self.hosts)
        self.assertEqual(r.returncode, 1)  # the cut line of the first run is still named
        self.assertIn(b"shard-0001.part:4: not a JSON object", r.stderr)
        objs = {json.loads(line)["path"]: json.loads(line) for line in r.stdout.decode().splitlines()}
        self.assertEqual(sorted(objs), ["/d/a.gif", "/d/b.gif", "/d/c.gif", "/d/d.gif", "/d/e.gif", "/d/x.GIF", "/d/x.gif"])
        self.assertEqual(objs["/d/x.gif"]["status"], "split")  # "skipped" says less than the first run's result
        self.assertEqual(objs["/d/x.GIF"]["status"], "split")
        self.assertNotIn(b"without", r.stderr.replace(b"0 listed GIFs without", b""))

    def test_usage_errors(self):
        self.assertEqual(shard("merge-results").returncode, 2)
        self.assertEqual(shard("merge-results", os.path.join(self.tmp.name, "none")).returncode, 2)
        self.assertEqual(shard("split-everything").returncode, 2)
        self.assertEqual(shard("missing").returncode, 2)
        self.assertEqual(shard("missing", os.path.join(self.tmp.name, "none")).returncode, 2)


if __name__ == "__main__":
    unittest.main()
