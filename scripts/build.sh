#!/bin/sh
# Configures and builds into ./build (or $IE_BUILD_DIR) with the given extra CMake options.
set -eu
cd "$(dirname "$0")/.."
BUILD="${IE_BUILD_DIR:-build}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD" -j "$(nproc)"
