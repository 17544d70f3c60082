#!/usr/bin/env python3
"""The function-length check on small fake trees: a function of the product over 80 lines is
named with its file, line and length, one of 80 passes, and the tests are not the product."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-function-length.py")


def cpp_function(name, body_lines):
    """A C++ function of body_lines + 2 lines."""
    return f"int {name}(int x) {{\n" + "    x += 1;\n" * body_lines + "}\n"


def py_function(name, body_lines):
    return f"def {name}(x):\n" + "    x += 1\n" * body_lines


# (name, {file: text}, expected exit code, lines the report must hold)
CASES = [
    ("81 lines in app", {"app/Long.cpp": "#include <x>\n" + cpp_function("Long", 79)}, 1,
     ["app/Long.cpp:2: Long is 81 lines (at most 80)"]),
    ("80 lines in app, a method in a header, and 300 lines in the tests",
     {"app/Fits.cpp": cpp_function("Fits", 78),
      "cli/T.h": "class TRun {\npublic:\n    void Go() {\n" + "        ++fN;\n" * 90 + "    }\n    int fN = 0;\n};\n",
      "tests/app/T.cpp": cpp_function("Huge", 300), "bench/b.cpp": cpp_function("Huge", 300)}, 1,
     ["cli/T.h:3: TRun::Go is 92 lines (at most 80)"]),
    ("a long function in an anonymous namespace, named by its own name",
     {"gif/G.cpp": "namespace {\n" + cpp_function("Step", 85) + "}\n"}, 1,
     ["gif/G.cpp:2: Step is 87 lines (at most 80)"]),
    ("a long Python function of the module", {"python/gifsplit/m.py": py_function("work", 81)}, 1,
     ["python/gifsplit/m.py:1: work is 82 lines (at most 80)"]),
    ("short functions everywhere", {"platform/P.cpp": cpp_function("A", 10) + cpp_function("B", 70),
                                    "python/gifsplit/m.py": py_function("ok", 20)}, 0, []),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout.splitlines(), done.stderr


class CheckFunctionLengthTest(unittest.TestCase):
    def test_cases(self):
        for name, files, code, lines in CASES:
            with self.subTest(name):
                got_code, got_lines, err = run_check(files)
                self.assertEqual(got_code, code, (got_lines, err))
                self.assertEqual(got_lines, lines)


if __name__ == "__main__":
    unittest.main()
