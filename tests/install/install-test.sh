#!/bin/bash
# install-test.sh staging BUILD GUI     cmake --install into a staging folder: the files, and the
#                                       desktop entry and metadata valid
# install-test.sh deb BUILD GUI         cpack -G DEB; as root, apt-get install of the package, the
#                                       installed programs run and split a GIF, then removal
# install-test.sh noqt BUILD GUI SOURCE GENERATOR CXX
#                                       a second build with Qt hidden: the command line and its
#                                       tests build, the command line runs
set -euo pipefail
MODE=$1 BUILD=$2 GUI=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected_files() {
  printf '%s\n' usr/bin/gifsplit usr/share/man/man1/gifsplit.1 usr/share/bash-completion/completions/gifsplit \
    usr/share/doc/gifsplit/LICENSE usr/share/doc/gifsplit/CHANGELOG.md usr/share/doc/gifsplit/README.md
  if [ "$GUI" = 1 ]; then
    printf '%s\n' usr/bin/gifsplit-gui usr/share/man/man1/gifsplit-gui.1 \
      usr/share/applications/org.gifsplit.gifsplit.desktop usr/share/metainfo/org.gifsplit.gifsplit.metainfo.xml \
      usr/share/icons/hicolor/scalable/apps/gifsplit.svg
    for S in 16 24 32 48 64 128 256; do echo "usr/share/icons/hicolor/${S}x$S/apps/gifsplit.png"; done
  fi
}

# A GIF89a of two 2 x 1 frames.
write_gif() {
  printf 'GIF89a\x02\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff' > "$1"
  printf '\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x0a\x00' >> "$1"
  printf '\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x0c\x0a\x00\x3b' >> "$1"
}

check_split() {  # PROGRAM: splits a GIF into its two frames
  write_gif "$WORK/anim.gif"
  "$1" --quiet "$WORK/anim.gif" || fail "$1 could not split a GIF"
  [ -s "$WORK/anim/0.png" ] && [ -s "$WORK/anim/1.png" ] && [ ! -e "$WORK/anim/2.png" ] || fail "$1 wrote $(ls "$WORK/anim")"
  rm -rf "$WORK/anim" "$WORK/anim.gif"
}

staging() {
  DESTDIR="$WORK/stage" cmake --install "$BUILD" --prefix /usr > "$WORK/install.log"
  (cd "$WORK/stage" && find . -type f -o -type l | sed 's|^\./||' | sort) > "$WORK/got"
  expected_files | sort > "$WORK/want"
  diff -u "$WORK/want" "$WORK/got" || fail "cmake --install put other files in place"
  echo "installed files:"; sed 's/^/  /' "$WORK/got"
  "$WORK/stage/usr/bin/gifsplit" --version | grep -qx "gifsplit [0-9.]*" || fail "gifsplit --version"
  check_split "$WORK/stage/usr/bin/gifsplit"
  if [ "$GUI" = 1 ]; then
    desktop-file-validate "$WORK/stage/usr/share/applications/org.gifsplit.gifsplit.desktop" || fail "desktop-file-validate"
    appstreamcli validate --no-net "$WORK/stage/usr/share/metainfo/org.gifsplit.gifsplit.metainfo.xml" || fail "appstreamcli validate"
    env -u DISPLAY "$WORK/stage/usr/bin/gifsplit-gui" --version | grep -qx "gifsplit-gui [0-9.]*" || fail "gifsplit-gui --version"
  fi
  for M in "$WORK"/stage/usr/share/man/man1/*.1; do
    [ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$M" 2>&1 >/dev/null)" ] || fail "man page $M has warnings"
  done
  bash -n "$WORK/stage/usr/share/bash-completion/completions/gifsplit" || fail "completion script"
}

deb() {
  (cd "$WORK" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" > cpack.log 2>&1) || { cat "$WORK/cpack.log"; fail "cpack -G DEB"; }
  PKG=$(ls "$WORK"/gifsplit_*.deb) || fail "no gifsplit_*.deb"
  echo "built $(basename "$PKG")"
  DEPENDS=$(dpkg-deb -f "$PKG" Depends)
  echo "Depends: $DEPENDS"
  echo "$DEPENDS" | grep -q libpng16 || fail "the computed dependencies name no libpng"
  [ "$GUI" = 0 ] || echo "$DEPENDS" | grep -q libqt6widgets6 || fail "the computed dependencies name no Qt"
  dpkg-deb -c "$PKG" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort > "$WORK/got"
  expected_files | sort > "$WORK/want"
  diff -u "$WORK/want" "$WORK/got" || fail "the package holds other files"
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing the package needs root (the package itself was built and checked)"
    exit 77
  fi
  if dpkg-query -W -f='${Status}' gifsplit 2>/dev/null | grep -q "install ok installed"; then
    fail "a gifsplit package is installed already; remove it first (apt-get remove gifsplit)"
  fi
  # One install at a time on this machine, and the package is gone again whatever happens.
  exec 9> /tmp/gifsplit-deb-test.lock
  flock 9
  trap 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=300 gifsplit >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "$PKG" \
    > "$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log"; fail "apt-get install ./$(basename "$PKG")"; }
  /usr/bin/gifsplit --version | grep -qx "gifsplit [0-9.]*" || fail "installed gifsplit --version"
  check_split /usr/bin/gifsplit
  if [ "$GUI" = 1 ]; then
    env -u DISPLAY /usr/bin/gifsplit-gui --version | grep -qx "gifsplit-gui [0-9.]*" || fail "installed gifsplit-gui --version"
    desktop-file-validate /usr/share/applications/org.gifsplit.gifsplit.desktop || fail "installed desktop entry"
    # The desktop database (updated by dpkg's trigger) offers the window for GIF files.
    update-desktop-database /usr/share/applications 2>/dev/null || true
    grep -q '^image/gif=.*org.gifsplit.gifsplit.desktop' /usr/share/applications/mimeinfo.cache ||
      fail "the desktop entry is not found as a handler of image/gif"
  fi
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=300 gifsplit > "$WORK/apt.log" 2>&1 ||
    { cat "$WORK/apt.log"; fail "apt-get remove gifsplit"; }
  [ ! -e /usr/bin/gifsplit ] || fail "/usr/bin/gifsplit is left after the removal"
  echo "installed, ran, split a GIF and removed $(basename "$PKG")"
}

noqt() {
  SOURCE=$4 GENERATOR=$5 CXX_COMPILER=$6
  OUT="$BUILD/cli-without-qt"
  cmake -S "$SOURCE" -B "$OUT" -G "$GENERATOR" -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DIE_BUILD_GUI=OFF -DIE_BUILD_TESTS=ON -DIE_WERROR=ON > "$WORK/cfg.log" 2>&1 ||
    { cat "$WORK/cfg.log"; fail "configure without Qt"; }
  # The command line and every test that does not need the window.
  cmake --build "$OUT" -j4 > "$WORK/build.log" 2>&1 || { tail -40 "$WORK/build.log"; fail "build without Qt"; }
  [ ! -e "$OUT/app/window" ] || fail "the window was configured"
  if ldd "$OUT/cli/gifsplit" | grep -qi libqt; then fail "the command line links Qt"; fi
  "$OUT/cli/gifsplit" --version | grep -qx "gifsplit [0-9.]*" || fail "gifsplit --version"
  check_split "$OUT/cli/gifsplit"
  ctest --test-dir "$OUT" -R '^FileGathering\.' > "$WORK/ctest.log" 2>&1 || { cat "$WORK/ctest.log"; fail "tests without Qt"; }
  echo "the command line and its tests build and run without Qt"
}

"$MODE" "$@"
