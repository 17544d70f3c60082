#!/usr/bin/env python3
"""Checks that no function of the product is longer than 80 lines: every C++, Python and
JavaScript function (and method) in the product's folders, from the line of its name to the line
that ends it, as universal-ctags tells them (--fields=+ne). The tests, benchmarks and fuzz
targets are not the product and are not read.

Prints each function over the bound as FILE:LINE: NAME is N lines (at most 80) and exits 1 when
there is one; exits 2 when universal-ctags is missing (scripts/install-deps.sh installs it).

Usage: check-function-length.py [ROOT]   (default: the folder above this script)
"""
import json
import os
import shutil
import subprocess
import sys

MAX_LINES = 80

# The product's folders, relative to the root; the ones that do not exist are left out.
PRODUCT = ["platform", "image", "gif", "png", "io", "processing", "app", "cli", "python", "web"]

# What ctags calls a function in each language read.
LANGUAGES = "C++,Python,JavaScript"
KINDS = ["--kinds-C++=f", "--kinds-Python=fm", "--kinds-JavaScript=fmgC"]
# Headers are C++ here, never C.
MAP = ["--map-C++=+.h"]
# Generated or third-party files that no one of the project writes.
SKIPPED = ["--exclude=node_modules", "--exclude=*.min.js", "--exclude=build*", "--exclude=dist"]


def functions(root):
    """(path, line, end, name) of every function ctags finds under the product's folders."""
    folders = [f for f in PRODUCT if os.path.isdir(os.path.join(root, f))]
    if not folders:
        return []
    command = ["ctags", "-R", "--languages=" + LANGUAGES, *MAP, *KINDS, *SKIPPED, "--fields=+ne",
               "--output-format=json", "-f", "-", *folders]
    out = subprocess.run(command, cwd=root, capture_output=True, text=True, check=True).stdout
    found = []
    for text in out.splitlines():
        tag = json.loads(text)
        if tag.get("_type") != "tag" or "end" not in tag:
            continue
        scope = tag.get("scope", "")
        # An anonymous namespace's made-up name says nothing; the class or namespace does.
        parts = [p for p in scope.split("::") if p and not p.startswith("__anon")]
        name = "::".join(parts + [tag["name"]])
        found.append((tag["path"], tag["line"], tag["end"], name))
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    if shutil.which("ctags") is None or b"Universal Ctags" not in subprocess.run(
            ["ctags", "--version"], capture_output=True).stdout:
        print("universal-ctags is needed (scripts/install-deps.sh installs it)", file=sys.stderr)
        return 2
    long_ones = []
    for path, line, end, name in sorted(functions(root)):
        lines = end - line + 1
        if lines > MAX_LINES:
            long_ones.append(f"{path}:{line}: {name} is {lines} lines (at most {MAX_LINES})")
    for text in long_ones:
        print(text)
    if long_ones:
        print(f"{len(long_ones)} function(s) over {MAX_LINES} lines", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
