#!/bin/bash
# install-test.sh staging BUILD GUI     cmake --install into a staging folder: the files, and the
#                                       desktop entry and metadata valid
# install-test.sh deb BUILD GUI         cpack -G DEB: the packages gifsplit and gifsplit-gui, lintian
#                                       without an error, the command line's package pulling no Qt;
#                                       as root, apt-get install of gifsplit alone, then of both, the
#                                       installed programs run and split a GIF, then removal
# install-test.sh noqt BUILD GUI SOURCE GENERATOR CXX
#                                       a second build with Qt hidden: the command line and its
#                                       tests build, the command line runs
set -euo pipefail
MODE=$1 BUILD=$2 GUI=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The files of each package (cli: gifsplit, gui: gifsplit-gui), or of both.
expected_files() {
  if [ "${1:-all}" != gui ]; then
    printf '%s\n' usr/bin/gifsplit usr/share/man/man1/gifsplit.1.gz usr/share/bash-completion/completions/gifsplit \
      usr/share/doc/gifsplit/copyright usr/share/doc/gifsplit/changelog.gz usr/share/doc/gifsplit/CHANGELOG.md \
      usr/share/doc/gifsplit/README.md
  fi
  if [ "$GUI" = 1 ] && [ "${1:-all}" != cli ]; then
    printf '%s\n' usr/bin/gifsplit-gui usr/share/man/man1/gifsplit-gui.1.gz \
      usr/share/applications/org.gifsplit.gifsplit.desktop usr/share/metainfo/org.gifsplit.gifsplit.metainfo.xml \
      usr/share/icons/hicolor/scalable/apps/gifsplit.svg usr/share/doc/gifsplit-gui/copyright \
      usr/share/doc/gifsplit-gui/changelog.gz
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
    # Docks group the window with its launcher; a file manager offers it for folders.
    grep -qx 'StartupWMClass=gifsplit' "$WORK/stage/usr/share/applications/org.gifsplit.gifsplit.desktop" || fail "no StartupWMClass"
    grep -q '^MimeType=.*inode/directory;' "$WORK/stage/usr/share/applications/org.gifsplit.gifsplit.desktop" || fail "no inode/directory"
    appstreamcli validate --no-net "$WORK/stage/usr/share/metainfo/org.gifsplit.gifsplit.metainfo.xml" || fail "appstreamcli validate"
    env -u DISPLAY "$WORK/stage/usr/bin/gifsplit-gui" --version | grep -qx "gifsplit-gui [0-9.]*" || fail "gifsplit-gui --version"
  fi
  for M in "$WORK"/stage/usr/share/man/man1/*.1.gz; do
    [ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$M" 2>&1 >/dev/null)" ] || fail "man page $M has warnings"
  done
  bash -n "$WORK/stage/usr/share/bash-completion/completions/gifsplit" || fail "completion script"
  # The copyright file in the machine-readable format, with the licence whole.
  head -n1 "$WORK/stage/usr/share/doc/gifsplit/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' || fail "copyright format"
  grep -q '^ THE SOFTWARE IS PROVIDED "AS IS"' "$WORK/stage/usr/share/doc/gifsplit/copyright" || fail "copyright licence text"
  zcat "$WORK/stage/usr/share/doc/gifsplit/changelog.gz" | head -n1 | grep -q '^gifsplit ([0-9.]*) ' || fail "changelog"
}

# The Depends of a package and everything they depend on in turn, as apt knows them.
dependency_closure() {
  # shellcheck disable=SC2046
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
    $(dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/([^)]*)//; s/|.*//; s/^ *//; s/ *$//' | grep -v '^$') |
    grep -v '^ ' | sort -u
}

deb() {
  # The maintainer is configured with the build; a test build without one names a test maintainer.
  local MAINTAINER
  MAINTAINER=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_MAINTAINER "\(.*\)")$/\1/p' "$BUILD/CPackConfig.cmake")
  local EXTRA=()
  if [ -z "$MAINTAINER" ]; then
    MAINTAINER="gifsplit test build <tests@gifsplit.org>"
    EXTRA=(-D "CPACK_DEBIAN_PACKAGE_MAINTAINER=$MAINTAINER")
  fi
  (cd "$WORK" && IE_PACKAGE_MAINTAINER="$MAINTAINER" cpack -G DEB --config "$BUILD/CPackConfig.cmake" "${EXTRA[@]}" > cpack.log 2>&1) ||
    { cat "$WORK/cpack.log"; fail "cpack -G DEB"; }
  CLI=$(ls "$WORK"/gifsplit_*.deb) || fail "no gifsplit_*.deb"
  PACKAGES=("$CLI")
  if [ "$GUI" = 1 ]; then
    WIN=$(ls "$WORK"/gifsplit-gui_*.deb) || fail "no gifsplit-gui_*.deb"
    PACKAGES+=("$WIN")
  fi
  for P in "${PACKAGES[@]}"; do
    echo "built $(basename "$P"): Depends: $(dpkg-deb -f "$P" Depends)"
    [ "$(dpkg-deb -f "$P" Maintainer)" = "$MAINTAINER" ] || fail "$(basename "$P") names the maintainer $(dpkg-deb -f "$P" Maintainer)"
  done
  dpkg-deb -f "$CLI" Depends | grep -q libpng16 || fail "the command line's dependencies name no libpng"
  if dpkg-deb -f "$CLI" Depends | grep -qi qt; then fail "the command line's package depends on Qt"; fi
  check_contents() {  # PACKAGE PART
    dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort > "$WORK/got"
    expected_files "$2" | sort > "$WORK/want"
    diff -u "$WORK/want" "$WORK/got" || fail "$(basename "$1") holds other files"
  }
  check_contents "$CLI" cli
  if [ "$GUI" = 1 ]; then
    check_contents "$WIN" gui
    dpkg-deb -f "$WIN" Depends | grep -q libqt6widgets6 || fail "the window's dependencies name no Qt"
  fi
  # Lintian: no error (warnings and notes are shown).
  if command -v lintian > /dev/null; then
    lintian --tag-display-limit 0 "${PACKAGES[@]}" > "$WORK/lintian.log" 2>&1 || true
    cat "$WORK/lintian.log"
    if grep -q '^E: ' "$WORK/lintian.log"; then fail "lintian reports errors"; fi
    grep -q '^E:\|^W:' "$WORK/lintian.log" || echo "lintian: no error, no warning"
  else
    fail "lintian is missing (scripts/install-deps.sh installs it)"
  fi
  # Installing the command line alone pulls no Qt library: none among all its dependencies.
  if dependency_closure "$CLI" | grep -i 'qt'; then fail "installing gifsplit would pull the Qt packages above"; fi
  echo "gifsplit depends on $(dependency_closure "$CLI" | wc -l) packages in all, none of them Qt"
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing the packages needs root (they were built and checked)"
    exit 77
  fi
  # One install at a time on this machine (a package found installed is looked for once the
  # others are done), and what the test installed (the packages and any dependency they pulled
  # in) is gone again whatever happens, and nothing else: a build without the window installs
  # gifsplit alone.
  exec 9> /tmp/gifsplit-deb-test.lock
  flock 9
  for N in gifsplit gifsplit-gui; do
    if dpkg-query -W -f='${Status}' "$N" 2>/dev/null | grep -q "install ok installed"; then
      fail "a $N package is installed already; remove it first (apt-get remove $N)"
    fi
  done
  installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort; }
  installed_packages > "$WORK/before"
  remove_all() {
    local NEW
    NEW=$(installed_packages | comm -13 "$WORK/before" -)
    [ -n "$NEW" ] || return 0
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=300 $NEW > "$WORK/apt.log" 2>&1
  }
  trap 'remove_all || true; rm -rf "$WORK"' EXIT
  apt_install() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "$@" \
      > "$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log"; fail "apt-get install $*"; }
  }
  apt_install "$CLI"
  /usr/bin/gifsplit --version | grep -qx "gifsplit [0-9.]*" || fail "installed gifsplit --version"
  if ldd /usr/bin/gifsplit | grep -i qt; then fail "the installed gifsplit links Qt"; fi
  [ ! -e /usr/bin/gifsplit-gui ] || fail "installing gifsplit put the window in place"
  check_split /usr/bin/gifsplit
  if [ "$GUI" = 1 ]; then
    apt_install "$WIN"
    env -u DISPLAY /usr/bin/gifsplit-gui --version | grep -qx "gifsplit-gui [0-9.]*" || fail "installed gifsplit-gui --version"
    desktop-file-validate /usr/share/applications/org.gifsplit.gifsplit.desktop || fail "installed desktop entry"
    # The desktop database (updated by dpkg's trigger) offers the window for GIF files.
    update-desktop-database /usr/share/applications 2>/dev/null || true
    grep -q '^image/gif=.*org.gifsplit.gifsplit.desktop' /usr/share/applications/mimeinfo.cache ||
      fail "the desktop entry is not found as a handler of image/gif"
  fi
  remove_all || { cat "$WORK/apt.log"; fail "apt-get remove of what the test installed"; }
  [ ! -e /usr/bin/gifsplit ] && [ ! -e /usr/bin/gifsplit-gui ] || fail "a program is left after the removal"
  installed_packages | comm -13 "$WORK/before" - > "$WORK/left"
  [ ! -s "$WORK/left" ] || fail "packages left installed: $(tr '\n' ' ' < "$WORK/left")"
  if [ "$GUI" = 1 ]; then
    echo "installed gifsplit alone, then the window, ran them, split a GIF and removed both"
  else
    echo "installed gifsplit, ran it, split a GIF and removed it"
  fi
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
