#!/usr/bin/env python3
"""The layering check on small fake trees: each bad include is named with its file and line,
and a tree that keeps the layers (the front door's exceptions included) passes."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers.py")

# (name, {file: text}, expected exit code, lines the report must hold)
CASES = [
    ("back edge from image to app", {"image/x.h": '#include "app/y.h"\n', "app/y.h": ""}, 1,
     ['image/x.h:1: image includes app: #include "app/y.h"']),
    ("Qt in gif", {"gif/g.cpp": '#include "image/IEBitmap.h"\n#include <QImage>\n'}, 1,
     ["gif/g.cpp:2: Qt outside the window: #include <QImage>"]),
    ("Qt module path in processing", {"processing/p.h": "#include <QtCore/QString>\n"}, 1,
     ["processing/p.h:1: Qt outside the window: #include <QtCore/QString>"]),
    ("an angle-bracket include from image up to app", {"image/x.h": "#include <app/SplitJob.h>\n#include <vector>\n",
     "app/SplitJob.h": ""}, 1, ["image/x.h:1: image includes app: #include <app/SplitJob.h>"]),
    ("angle-bracket includes of system headers and of layers below", {
        "image/IEBitmap.h": "", "png/w.cpp": "#include <png.h>\n#include <image/IEBitmap.h>\n#include <string>\n"}, 0, []),
    ("gif and png side by side", {"png/r.cpp": '#include "gif/GIFReader.h"\n'}, 1,
     ['png/r.cpp:1: png includes gif: #include "gif/GIFReader.h"']),
    ("cli and the window side by side", {"cli/main.cpp": '#include "app/window/Form1.h"\n'}, 1,
     ['cli/main.cpp:1: cli includes window: #include "app/window/Form1.h"']),
    ("the Python module reaching into the command line, the window or past the front door",
     {"python/M.cpp": '#include "app/JsonOut.h"\n#include "cli/Progress.h"\n#include "app/window/Form1.h"\n'
                      '#include "gif/GIFReader.h"\n'}, 1,
     ['python/M.cpp:2: python includes cli: #include "cli/Progress.h"',
      'python/M.cpp:3: python includes window: #include "app/window/Form1.h"',
      'python/M.cpp:4: python includes gif: #include "gif/GIFReader.h"']),
    ("the command line reaching up into the Python module", {"cli/main.cpp": '#include "python/M.h"\n'}, 1,
     ['cli/main.cpp:1: cli includes python: #include "python/M.h"']),
    ("a library reaching into the tests", {"png/w.cpp": '#include "support/GifBuilder.h"\n'}, 1,
     ['png/w.cpp:1: png includes a file outside the layers: #include "support/GifBuilder.h"']),
    ("the front door in io/ reaching the codecs", {"image/IEBitmap.h": "", "io/ImageIO.cpp":
     '#include "gif/GIFCompose.h"\n#include "png/PNGWriter.h"\n#include "image/IEBitmap.h"\n'}, 0, []),
    ("the application reaching past the front door", {"app/Job.cpp": '#include "gif/GIFReader.h"\n'}, 1,
     ['app/Job.cpp:1: app includes gif: #include "gif/GIFReader.h"']),
    ("the image model reaching the front door", {"image/IEView.cpp": '#include "io/ImageIO.h"\n'}, 1,
     ['image/IEView.cpp:1: image includes io: #include "io/ImageIO.h"']),
    ("every layer seeing the ones below it", {
        "platform/Stream.h": "#include <cstdio>\n",
        "image/IEBitmap.h": '#include "platform/Stream.h"\n#include "IEColor.h"\n',
        "image/IEColor.h": "",
        "gif/GIFReader.h": '#include "image/IEBitmap.h"\n',
        "processing/Layers.h": '#include "io/ImageIO.h"\n#include "image/IEBitmap.h"\n',
        "app/SplitJob.cpp": '#include "processing/Layers.h"\n',
        "app/window/Form1.cpp": '#include <QWidget>\n#include "app/SplitJob.h"\n',
        "cli/main.cpp": '#include "app/SplitJob.h"\n',
        "python/M.cpp": '#include "app/JsonOut.h"\n#include "app/GifPreview.h"\n#include "io/ImageIO.h"\n',
        "tests/window/T.cpp": "#include <QTest>\n",
        "tests/gif/T.cpp": '#include "support/GifBuilder.h"\n#include "app/SplitJob.h"\n'}, 0, []),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout.splitlines()


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, files, code, lines in CASES:
            with self.subTest(name):
                got_code, got_lines = run_check(files)
                self.assertEqual(got_code, code, got_lines)
                self.assertEqual(got_lines, lines)


if __name__ == "__main__":
    unittest.main()
