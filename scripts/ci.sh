#!/bin/sh
# CI's whole run: the plain suite (./scripts/test.sh, which holds the layering check), then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer (./scripts/test-asan.sh),
# each with the time it took. On a 2-core machine (taskset -c 0,1, the machine otherwise busy)
# the two took 273 s and 382 s, builds included: both fit CI's 90 minutes many times over.
set -eu
cd "$(dirname "$0")/.."

# Runs a step and prints its time; a failing step ends the run with its status.
timed() {
    name="$1"
    shift
    start=$(date +%s)
    status=0
    "$@" || status=$?
    echo "== $name: $(( $(date +%s) - start )) s, status $status"
    return "$status"
}

timed "plain suite" ./scripts/test.sh
timed "sanitizer suite" ./scripts/test-asan.sh
