#!/bin/sh
# CI's whole run: the plain suite (./scripts/test.sh, which holds the layering check), then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer (./scripts/test-asan.sh),
# each with the time it took. On a 2-core machine the two take about 4 and 6 minutes.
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
