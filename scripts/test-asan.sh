#!/bin/sh
# Installs what is missing, builds every test with AddressSanitizer and UndefinedBehaviorSanitizer
# (GCC, Debug) into ./build-asan (or $IE_BUILD_DIR) and runs them all through CTest.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD="${IE_BUILD_DIR:-build-asan}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DIE_SANITIZE=address,undefined -DIE_WERROR=ON \
  -DIE_BUILD_GUI=ON -DIE_BUILD_TESTS=ON
cmake --build "$BUILD" -j "$(nproc)"
# Any report fails the test that caused it; leaks are checked at every exit. The window's tests
# bring their own suppressions for what Qt's plugins keep until the process ends.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1}"
UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export ASAN_OPTIONS UBSAN_OPTIONS
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)"
