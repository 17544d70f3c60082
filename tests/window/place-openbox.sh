#!/bin/sh
# The real window under a virtual X server (run by xvfb-run) and a reparenting window manager
# (openbox, which puts a frame with a title bar around it): moved and resized by the window
# manager, then closed by it, the window comes back at exactly that place and size, three launches
# in a row; its WM_CLASS is the desktop entry's StartupWMClass.
#   place-openbox.sh GUI DESKTOP_ENTRY
set -eu
GUI=$1 ENTRY=$2
WORK=$(mktemp -d)
GUI_PID="" WM_PID=""
cleanup() {
  [ -n "$GUI_PID" ] && kill "$GUI_PID" 2>/dev/null || true
  [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v openbox > /dev/null || fail "openbox is missing (scripts/install-deps.sh installs it)"

export QT_QPA_PLATFORM=xcb LANG=en_US.UTF-8 HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" \
  XDG_DATA_HOME="$WORK/data" XDG_STATE_HOME="$WORK/state"
openbox --config-file /etc/xdg/openbox/rc.xml > "$WORK/openbox.log" 2>&1 & WM_PID=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" || fail "openbox did not start"

window_of() {
  for _ in $(seq 100); do
    W=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1 || true)
    [ -n "$W" ] && { echo "$W"; return 0; }
    sleep 0.1
  done
  return 1
}
# The window's own area on the screen: x y width height.
place() { xdotool getwindowgeometry --shell "$1" | awk -F= '{v[$1]=$2} END {print v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]}'; }
launch() {
  "$GUI" & GUI_PID=$!
  GUI_WIN=$(window_of "$GUI_PID") || fail "the window did not appear"
  sleep 1
}
# Closed as a user closes it: the window manager's close (Alt+F4 in openbox), not a kill.
close_it() {
  xdotool windowactivate --sync "$GUI_WIN" 2>/dev/null || true
  sleep 0.3
  xdotool key --clearmodifiers alt+F4
  for _ in $(seq 100); do kill -0 "$GUI_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$GUI_PID" 2>/dev/null && fail "the window did not close"
  wait "$GUI_PID" 2>/dev/null || true
  GUI_PID=""
}

launch
CLASS=$(xprop -id "$GUI_WIN" WM_CLASS | sed 's/.*= //')
WANT=$(sed -n 's/^StartupWMClass=//p' "$ENTRY")
[ -n "$WANT" ] || fail "the desktop entry has no StartupWMClass"
echo "$CLASS" | grep -q "\"$WANT\"\$" || fail "WM_CLASS is $CLASS, the entry's StartupWMClass $WANT"
# Moved and resized through the window manager, as a user's drag does.
xdotool windowsize --sync "$GUI_WIN" 640 520 || true
xdotool windowmove --sync "$GUI_WIN" 312 177 || true
sleep 0.5
LEFT=$(place "$GUI_WIN")
echo "left at: $LEFT"
close_it
for N in 2 3 4; do
  launch
  NOW=$(place "$GUI_WIN")
  echo "launch $N: $NOW"
  [ "$NOW" = "$LEFT" ] || fail "launch $N shows the window at $NOW, it was left at $LEFT"
  close_it
done
echo "ok: the same place and size over three launches under openbox ($LEFT); WM_CLASS $CLASS"
