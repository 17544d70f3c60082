#!/bin/sh
# Installs what is missing, builds, and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh -DIE_WERROR=ON
cd "${IE_BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)"
