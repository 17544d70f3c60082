#!/bin/sh
# Records what a gifsplit build makes of the benchmark GIFs and of a folder of test GIFs: for each
# GIF, each of the modes plain, -b and --compact, and --jobs 1, 2 and 15, the exit code, the lines
# on standard output and standard error, and a hash of every file written. Two builds that should
# behave the same give the same manifest: `diff` them.
# Usage: bench/identity_check.sh GIFSPLIT MANIFEST DIR...   (every *.gif under each DIR)
set -eu
# One run (called by the script itself): a fresh folder holding a copy of the GIF, split there by
# its relative name.
if [ "$1" = --one ]; then
  R="$WORK/run.$2.$3.$4"
  mkdir -p "$R"
  cp "$WORK/gifs/$2" "$R/"
  case "$3" in plain) M= ;; black) M=-b ;; compact) M=--compact ;; esac
  (cd "$R" && "$BIN" $M --jobs "$4" "$2" > stdout.txt 2> stderr.txt; echo "$?" > rc.txt) || true
  {
    echo "== $2 $3 --jobs $4: exit $(cat "$R/rc.txt")"
    sed 's/^/out: /' "$R/stdout.txt"
    sed 's/^/err: /' "$R/stderr.txt"
    (cd "$R" && find . -type f ! -name .gifsplit ! -name stdout.txt ! -name stderr.txt ! -name rc.txt ! -name "$2" | sort |
      while read -r F; do echo "file: $F $(sha256sum < "$F" | cut -c1-64)"; done)
  } > "$R.txt"
  rm -rf "$R"
  exit 0
fi
BIN=$(realpath "$1")
MANIFEST=$(realpath -m "$2")
shift 2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/gifsplit-identity.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# The GIFs by a stable name (their path under the DIR given, "/" turned into "_"), so that the
# messages quoting them do not depend on where the DIR is.
mkdir "$WORK/gifs"
for D in "$@"; do
  (cd "$D" && find . -name '*.gif' -type f) | sort | while read -r G; do
    N=$(basename "$D")_$(echo "${G#./}" | tr '/' '_')
    cp "$D/$G" "$WORK/gifs/$N"
  done
done
ls "$WORK/gifs" > "$WORK/list"
export WORK BIN
for G in $(cat "$WORK/list"); do
  for M in plain black compact; do
    for J in 1 2 15; do echo "$G $M $J"; done
  done
done | xargs -P 4 -L 1 "$0" --one
for G in $(cat "$WORK/list"); do
  for M in plain black compact; do
    for J in 1 2 15; do cat "$WORK/run.$G.$M.$J.txt"; done
  done
done > "$MANIFEST"
echo "$(grep -c '^== ' "$MANIFEST") runs, $(grep -c '^file: ' "$MANIFEST") files: $MANIFEST"
