#!/usr/bin/env python3
"""The README's multi-machine recipe, end to end on this machine: a list of GIFs dealt into
shards with scripts/shard.py, run by GNU parallel (local slots stand in for the hosts), stopped
by SIGINT part-way as Ctrl-C stops it, resumed from the to-do list, merged; every GIF's frames
must then be present once, exactly as one run over the whole list writes them.

  multi_machine_test.py GIFSPLIT
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SHARD = os.path.join(HERE, "..", "..", "scripts", "shard.py")
GIFSPLIT = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else ""


def gif(width, height, frames):
    """A GIF89a of two colours; frames is a list of (x, y, w, h, pixels). The LZW codes stay
    three bits wide: a clear code before every two pixels."""
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0))
    out += bytes([0, 0, 0, 255, 255, 255])
    for x, y, w, h, pixels in frames:
        out += b"\x21\xf9\x04\x04\x05\x00\x00\x00"  # graphic control: keep, 50 ms
        out += b"\x2c" + struct.pack("<HHHHB", x, y, w, h, 0)
        codes = []
        for i in range(0, len(pixels), 2):
            codes += [4] + list(pixels[i:i + 2])
        codes.append(5)
        bits = value = 0
        data = bytearray()
        for c in codes:
            value |= c << bits
            bits += 3
            while bits >= 8:
                data.append(value & 0xFF)
                value >>= 8
                bits -= 8
        if bits:
            data.append(value)
        out.append(2)
        for i in range(0, len(data), 255):
            out += bytes([len(data[i:i + 255])]) + data[i:i + 255]
        out.append(0)
    return bytes(out + b"\x3b")


def small(seed, count):
    return gif(4, 3, [(0, 0, 4, 3, [(seed + i + k) % 2 for k in range(12)]) for i in range(count)])


def files_below(root, skip_gifs):
    """Every regular file below root (GIF files left out with skip_gifs) by its path there."""
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if skip_gifs and name.lower().endswith(".gif"):
                continue
            if name == ".gifsplit":  # the folder's record names the run that wrote it
                continue
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = f.read()
    return out


def parallel_run(run_dir, extra, env):
    """The README's GNU parallel line over the shards of run_dir (local slots for the hosts),
    in a process group of its own, as a terminal's foreground job is."""
    command = ("gifsplit " + extra + "--quiet --jobs 1 --null --files-from {} --json > {.}.part; s=$?; "
               "[ $s -ge 128 ] || mv {.}.part {.}.json; exit $s")
    return subprocess.Popen("ls shard-*.list | parallel --will-cite -j 3 '" + command + "'", shell=True,
                            cwd=run_dir, env=env, start_new_session=True, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)


class MultiMachineRecipe(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="gifsplit-recipe-")
        self.env = dict(os.environ, PATH=os.path.dirname(GIFSPLIT) + os.pathsep + os.environ["PATH"],
                        SHELL="/bin/sh")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def shard(self, *args, stdout=None):
        r = subprocess.run([sys.executable, SHARD] + list(args), stdout=stdout or subprocess.PIPE,
                           stderr=subprocess.PIPE, cwd=self.tmp)
        return r

    def test_stopped_resumed_and_merged_every_gif_once(self):
        data = os.path.join(self.tmp, "in")
        gifs = []
        for d in range(4):
            for k in range(5):
                gifs.append((f"d{d}/g{k}.gif", small(d * 5 + k, 2 + (d + k) % 3)))
        # Names that want one folder: the split of one run gives them x/ and x.GIF.frames/.
        gifs += [("d1/x.gif", small(40, 2)), ("d1/x.GIF", small(41, 3)), ("d2/y.GIF", small(42, 2)),
                 ("d2/y.gif", small(43, 4))]
        # A GIF of large frames that keeps its run busy for seconds: the stop comes in the middle.
        gifs.append(("slow/slow.gif", gif(2000, 1000, [(i % 2000, i % 1000, 1, 1, [i % 2]) for i in range(300)])))
        for name, content in gifs:
            os.makedirs(os.path.dirname(os.path.join(data, name)), exist_ok=True)
            with open(os.path.join(data, name), "wb") as f:
                f.write(content)
        # One run over the whole list, for what every GIF's frames must be.
        listing = subprocess.run(["find", data, "-iname", "*.gif", "-print0"], capture_output=True, check=True).stdout
        with open(os.path.join(self.tmp, "all.list"), "wb") as f:
            f.write(listing)
        ref = subprocess.run([GIFSPLIT, "-q", "--null", "--files-from", "all.list", "--base", data, "-o", "ref"],
                             cwd=self.tmp, capture_output=True)
        self.assertEqual(ref.returncode, 0, ref.stderr)
        self.assertIn("d1/x.GIF.frames/2.png", files_below(os.path.join(self.tmp, "ref"), False))

        # The first run, stopped by SIGINT once the slow GIF is under way.
        run1, run2 = os.path.join(self.tmp, "run1"), os.path.join(self.tmp, "run2")
        r = self.shard("make-shards", "--null", "all.list", "6", run1)
        self.assertEqual(r.returncode, 0, r.stderr)
        p = parallel_run(run1, "", self.env)
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(data, "slow/slow/1.png")):
            self.assertIsNone(p.poll(), p.stderr.read() if p.poll() is not None else "")
            self.assertLess(time.monotonic(), deadline, "the slow GIF never started")
            time.sleep(0.01)
        os.killpg(p.pid, signal.SIGINT)
        p.wait(timeout=120)
        p.stderr.close()
        parts = [n for n in os.listdir(run1) if n.endswith(".part")]
        self.assertTrue(parts, "no run was stopped")
        stopped = b""
        for n in parts:
            with open(os.path.join(run1, n), "rb") as f:
                stopped += f.read()
        self.assertIn(b'"status":"stopped"', stopped)
        self.assertEqual(self.shard("merge-results", run1, stdout=subprocess.DEVNULL).returncode, 1)

        # The to-do list, dealt into a fresh folder and run with the resume option.
        with open(os.path.join(self.tmp, "todo.list"), "wb") as todo:
            r = self.shard("missing", "--null", run1, stdout=todo)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.tmp, "todo.list"), "rb") as f:
            todo = f.read().split(b"\0")[:-1]
        self.assertIn(os.path.join(data, "slow/slow.gif").encode(), todo)
        self.assertLess(len(todo), len(gifs))  # finished GIFs are not on it
        r = self.shard("make-shards", "--null", "todo.list", "6", run2)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The resume option of the README's recipe: finished GIFs of the to-do list are left alone.
        resume = "--skip-existing "
        p = parallel_run(run2, resume, self.env)
        _, err = p.communicate(timeout=300)
        self.assertEqual(p.returncode, 0, err)

        # Merged, old first: every GIF has its result, and its frames are those of one run.
        with open(os.path.join(self.tmp, "all.json"), "wb") as out:
            r = self.shard("merge-results", run1, run2, stdout=out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.tmp, "all.json"), "rb") as f:
            results = [json.loads(line) for line in f]
        self.assertEqual(sorted(o["path"] for o in results), sorted(os.path.join(data, n) for n, _ in gifs))
        for o in results:
            self.assertIn(o["status"], ("split", "skipped"), o)
        split = files_below(data, True)
        wanted = files_below(os.path.join(self.tmp, "ref"), False)
        self.assertEqual(sorted(split), sorted(wanted))
        for name in wanted:
            self.assertEqual(split[name], wanted[name], name)
        self.assertFalse([n for n in split if os.path.basename(n).startswith(".")])


if __name__ == "__main__":
    if not GIFSPLIT or not shutil.which("parallel"):
        sys.exit("usage: multi_machine_test.py GIFSPLIT (GNU parallel installed: scripts/install-deps.sh)")
    unittest.main()
