#!/bin/sh
# The real window under a virtual X server (run by xvfb-run): another program drags a GIF and a
# folder onto it with the mouse (xdotool), a click on the split button splits them, and the
# frames are on disk. Screenshots of the window while the drag is over it (the list lit), queued
# and done, and of the failure dialog go to OUT (in both languages, one per call); a second start
# at a scale factor of 2 must fit the 1280 x 800 screen.
#   drag-drop-e2e.sh GUI DRAG_SOURCE OUT LANG
set -eu
GUI=$1 SOURCE=$2 OUT=$3 LANG_TAG=$4
WORK=$(mktemp -d)
GUI_PID="" SOURCE_PID=""
cleanup() {
  [ -n "$SOURCE_PID" ] && kill "$SOURCE_PID" 2>/dev/null || true
  [ -n "$GUI_PID" ] && kill "$GUI_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export QT_QPA_PLATFORM=xcb LANG="$LANG_TAG.UTF-8" LC_ALL="$LANG_TAG.UTF-8" XDG_CONFIG_HOME="$WORK/config"
mkdir -p "$WORK/in/folder" "$OUT"
"$SOURCE" --make-gif "$WORK/in/anim.gif" 5
"$SOURCE" --make-gif "$WORK/in/folder/b10.gif" 2
"$SOURCE" --make-gif "$WORK/in/folder/b9.gif" 3
echo "not a picture" > "$WORK/in/folder/bad.gif"

# The window id of the first visible window of a program, waiting for it.
window_of() {
  for _ in $(seq 100); do
    W=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1 || true)
    [ -n "$W" ] && { echo "$W"; return 0; }
    sleep 0.1
  done
  return 1
}
geometry() { xdotool getwindowgeometry --shell "$1"; }

"$GUI" & GUI_PID=$!
GUI_WIN=$(window_of "$GUI_PID") || fail "the window did not appear"
eval "$(geometry "$GUI_WIN" | sed 's/^/G_/')"
"$SOURCE" 900 500 "$WORK/in/anim.gif" "$WORK/in/folder" > "$WORK/source.out" & SOURCE_PID=$!
SOURCE_WIN=$(window_of "$SOURCE_PID") || fail "the drag source did not appear"
eval "$(geometry "$SOURCE_WIN" | sed 's/^/S_/')"
sleep 0.5

# Press on the source, move far enough to start the drag, travel to the list, release.
SX=$((S_X + S_WIDTH / 2)) SY=$((S_Y + S_HEIGHT / 2))
TX=$((G_X + G_WIDTH / 2)) TY=$((G_Y + G_HEIGHT / 3))
xdotool mousemove "$SX" "$SY"; sleep 0.2
xdotool mousedown 1; sleep 0.2
for I in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((SX + (TX - SX) * I / 10)) $((SY + (TY - SY) * I / 10)); sleep 0.1
done
sleep 0.3
xdotool mousemove "$TX" $((TY + 2)); sleep 0.3
# While the drag is over the window the list is lit (pale brass paper for white), which shows
# that the drop will be taken; the screenshot keeps what the user saw.
import -window "$GUI_WIN" "$OUT/window-$LANG_TAG-dragging.png"
PX=$((G_WIDTH - 40)) PY=$((G_HEIGHT / 4))
LIT=$(convert "$OUT/window-$LANG_TAG-dragging.png" -format "%[hex:p{$PX,$PY}]" info:)
[ "$LIT" = "FFF1C2" ] || fail "the list is not lit while a drag is over the window (colour $LIT at $PX,$PY)"
xdotool mouseup 1
wait "$SOURCE_PID" || fail "the drag source reports no copy: $(cat "$WORK/source.out")"
SOURCE_PID=""
sleep 0.5
import -window "$GUI_WIN" "$OUT/window-$LANG_TAG-queued.png"
UNLIT=$(convert "$OUT/window-$LANG_TAG-queued.png" -format "%[hex:p{$PX,$PY}]" info:)
[ "$UNLIT" = "FFFFFF" ] || fail "the list stays lit after the drop (colour $UNLIT at $PX,$PY)"

# The split button stands at the left of the lower group box.
xdotool mousemove $((G_X + 55)) $((G_Y + G_HEIGHT - 50)); sleep 0.2
xdotool click 1
for _ in $(seq 300); do
  [ -f "$WORK/in/anim/4.png" ] && [ -f "$WORK/in/folder/b10/1.png" ] && [ -f "$WORK/in/folder/b9/2.png" ] && break
  sleep 0.1
done
sleep 1
# The failure dialog (bad.gif is no GIF) stands over the window: the whole screen shows both.
import -window root -crop 1000x700+0+0 "$OUT/window-$LANG_TAG-failures.png"
# Closed with its OK button (it has the focus), the window shows the run's summary.
xdotool key Return; sleep 0.5
import -window "$GUI_WIN" "$OUT/window-$LANG_TAG-done.png"
for F in anim/0.png anim/4.png folder/b9/0.png folder/b9/2.png folder/b10/1.png; do
  [ -s "$WORK/in/$F" ] || fail "no frame $F after the click"
done
[ ! -e "$WORK/in/anim/5.png" ] || fail "a frame too many"
kill "$GUI_PID"; wait "$GUI_PID" 2>/dev/null || true
GUI_PID=""

# At a scale factor of 2 the window still fits the 1280 x 800 screen.
QT_SCALE_FACTOR=2 "$GUI" & GUI_PID=$!
GUI_WIN=$(window_of "$GUI_PID") || fail "the scaled window did not appear"
sleep 1
eval "$(geometry "$GUI_WIN" | sed 's/^/Z_/')"
import -window "$GUI_WIN" "$OUT/window-$LANG_TAG-scale2.png"
[ $((Z_Y + Z_HEIGHT)) -le 800 ] && [ $((Z_X + Z_WIDTH)) -le 1280 ] && [ "$Z_X" -ge 0 ] && [ "$Z_Y" -ge 0 ] ||
  fail "scaled window at $Z_X,$Z_Y size ${Z_WIDTH}x$Z_HEIGHT does not fit 1280x800"
echo "ok: frames written after a real drag and a click ($LANG_TAG); scaled window ${Z_WIDTH}x$Z_HEIGHT"
