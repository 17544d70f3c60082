#!/bin/bash
# Drives the bash completion of gifsplit (packaging/completion/gifsplit) as bash does: the words
# of a command line in COMP_WORDS (split at "=" as bash's default word breaks do, or kept whole),
# then compares COMPREPLY, one name per entry, with what is wanted.
set -u
source "$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
mkdir "dir one" sub
touch "my anim.gif" "mine.GIF" "my.txt" -- "--cx.gif"
failures=0
# expect WANT WORD...: the completion of the last word is WANT (entries in [ ], sorted).
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _gifsplit
    local got
    got=$(printf '[%s]\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr -d '\n')
    if [[ "$got" != "$want" ]]; then
        echo "FAIL: gifsplit ${*:2}: got $got, want $want"
        failures=$((failures + 1))
    fi
}
expect "[my anim.gif]" gifsplit "my "            # a name with a space stays one entry
expect "[mine.GIF][my anim.gif]" gifsplit m      # GIFs of any letter case, not my.txt
expect "[dir one][sub]" gifsplit -o ""         # folders only after -o
expect "[dir one][sub]" gifsplit --output = "" # "--output=" split by bash at "="
expect "[dir one]" gifsplit --output = "di"
expect "[--output=dir one]" gifsplit "--output=di"  # kept whole: the option stays in the reply
expect "[--clean][--compact][--compression-level]" gifsplit --c
expect "[--cx.gif]" gifsplit -- --c             # after "--" only paths
expect "[]" gifsplit --metadata = ""            # the metadata name is the user's to type
expect "[mine.GIF][my anim.gif]" gifsplit --metadata m  # a bare --metadata: the next word is a path
expect "[my.txt]" gifsplit --files-from my.
echo "$failures failure(s)"
exit $((failures > 0))
