#!/usr/bin/env python3
"""Checks that every project include of the sources follows the layers

    platform <- image <- gif, png <- io <- processing <- app <- cli, app/window, python

(a file may include its own layer and any layer before it; gif and png may not include each
other, and the three front ends, the command line, the window and the Python module, each
stand on app alone, none including another; above the front door nothing reaches past it into
the codecs),
and that Qt headers are included only where Qt belongs. Both forms are read: #include "..." and
#include <...> naming a file of the tree from its root (the root is on the include path); an
angle include of anything else (the standard library, libpng, Qt) is a system header.
Prints each offending line as FILE:LINE: WHY: TEXT and exits 1 when there is one.

Usage: check-layers.py [ROOT]   (default: the folder above this script)
"""
import os
import re
import sys

# The layers in order; layers of one rank do not see each other.
LAYERS = [("platform",), ("image",), ("gif", "png"), ("io",), ("processing",), ("app",), ("cli", "window", "python")]

# Folder (relative to the root) -> layer; the longest matching folder wins.
FOLDERS = {
    "platform": "platform",
    "image": "image",
    "gif": "gif",
    "png": "png",
    "io": "io",
    "processing": "processing",
    "app": "app",
    "app/window": "window",
    "cli": "cli",
    "python": "python",
    "web": "cli",  # the web page's module: a front end on app, ranked with the command line
}

# Files whose layer is not their folder's (none today; a file listed here keeps its layer
# wherever it stands).
EXCEPTIONS = {}

# Where Qt may be included: the window, its tests, and the benchmark that times the window.
QT_ALLOWED = ("app/window/", "tests/window/", "bench/window_split.cpp", "bench/window_preview.cpp")

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
SKIPPED_FOLDERS = {".git", "out"}
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLED = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
QT_HEADER = re.compile(r'^\s*#\s*include\s*<(Q[A-Za-z]|Qt[A-Za-z]*/)')

RANK = {layer: rank for rank, group in enumerate(LAYERS) for layer in group}


def layer_of(path):
    """The layer of a root-relative path, or None outside the layers."""
    if path in EXCEPTIONS:
        return EXCEPTIONS[path]
    best = None
    for folder, layer in FOLDERS.items():
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best[0])):
            best = (folder, layer)
    return best[1] if best else None


# The codecs are reached through the front door only, from every layer above it.
BEHIND_THE_FRONT_DOOR = ("gif", "png")


def allowed(source_layer, target_layer):
    if target_layer is None:
        return False
    if target_layer in BEHIND_THE_FRONT_DOOR and RANK[source_layer] > RANK["io"]:
        return False
    return target_layer == source_layer or RANK[target_layer] < RANK[source_layer]


def sources(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED_FOLDERS and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def target_path(source, included, root):
    """Project includes name a path from the root; a bare name is the including file's neighbour."""
    beside = os.path.join(os.path.dirname(source), included)
    if "/" not in included or (not os.path.exists(os.path.join(root, included)) and os.path.exists(os.path.join(root, beside))):
        return os.path.normpath(beside).replace(os.sep, "/")
    return os.path.normpath(included).replace(os.sep, "/")


def offences(root, path):
    layer = layer_of(path)
    qt_allowed = path.startswith(QT_ALLOWED)
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            text = line.rstrip("\n")
            if not qt_allowed and QT_HEADER.match(text):
                yield number, "Qt outside the window", text
            if layer is None:
                continue
            match = QUOTED.match(text)
            if match:
                target = layer_of(target_path(path, match.group(1), root))
            else:
                match = ANGLED.match(text)
                if not match or not os.path.isfile(os.path.join(root, match.group(1))):
                    continue
                target = layer_of(os.path.normpath(match.group(1)).replace(os.sep, "/"))
            if not allowed(layer, target):
                yield number, f"{layer} includes {target or 'a file outside the layers'}", text


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    found = 0
    for path in sources(root):
        for number, why, text in offences(root, path):
            print(f"{path}:{number}: {why}: {text.strip()}")
            found += 1
    if found:
        print(f"{found} include(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
