#!/bin/sh
# Installs whatever the build and the tests need and this machine lacks, with apt-get (Debian,
# Ubuntu), dnf (Fedora) or pacman (Arch). IE_EXTRA_PACKAGES adds package names of the same
# manager; IE_NO_GUI=1 leaves out Qt and what only the window's tests need.
set -eu

APT="build-essential cmake ninja-build pkg-config libpng-dev zlib1g-dev libdeflate-dev libisal-dev googletest libgtest-dev pngcheck
dpkg-dev lintian file python3 python3-pil ffmpeg gifsicle imagemagick jq parallel universal-ctags util-linux
pybind11-dev python3-dev python3-numpy python3-pytest python3-setuptools python3-wheel python3-venv python3-dask
emscripten chromium chromium-driver python3-selenium fonts-wqy-microhei"
APT_GUI="qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libgl-dev imagemagick
xvfb xauth xdotool fonts-wqy-microhei desktop-file-utils appstream openbox"
DNF="gcc-c++ cmake ninja-build pkgconf-pkg-config libpng-devel zlib-devel libdeflate-devel isa-l-devel gtest-devel pngcheck rpm-build file
python3 python3-pillow ffmpeg-free gifsicle ImageMagick jq parallel ctags util-linux pybind11-devel python3-devel python3-numpy python3-pytest python3-setuptools
python3-wheel python3-dask"
DNF_GUI="ImageMagick qt6-qtbase-devel qt6-qttools-devel qt6-linguist qt6-qttranslations mesa-libGL-devel xorg-x11-server-Xvfb
xorg-x11-xauth xdotool wqy-microhei-fonts desktop-file-utils appstream openbox"
PACMAN="base-devel cmake ninja pkgconf libpng zlib libdeflate isa-l gtest pngcheck file python python-pillow ffmpeg gifsicle imagemagick jq parallel ctags util-linux pybind11
python-numpy python-pytest python-setuptools python-wheel python-dask"
PACMAN_GUI="imagemagick qt6-base qt6-tools qt6-translations xorg-server-xvfb xorg-xauth xdotool wqy-microhei
desktop-file-utils appstream openbox"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
gui() { [ "${IE_NO_GUI:-0}" = 1 ] || echo "$1"; }

if command -v apt-get >/dev/null 2>&1; then
  PACKAGES="$APT $(gui "$APT_GUI") ${IE_EXTRA_PACKAGES:-}"
  missing=""
  for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    echo "installing:$missing"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
  fi
elif command -v dnf >/dev/null 2>&1; then
  $SUDO dnf install -y $DNF $(gui "$DNF_GUI") ${IE_EXTRA_PACKAGES:-}
elif command -v pacman >/dev/null 2>&1; then
  $SUDO pacman -S --needed --noconfirm $PACMAN $(gui "$PACMAN_GUI") ${IE_EXTRA_PACKAGES:-}
else
  cat >&2 <<'MSG'
install-deps.sh knows apt-get, dnf and pacman, and this machine has none of them.
Install these by hand, then build with ./scripts/build.sh:
  a C++20 compiler (GCC 12 or Clang 15), CMake 3.25 or later, Ninja, pkg-config,
  libpng, zlib and libdeflate with their headers (ISA-L optional), GoogleTest;
  for the window (or configure with -DIE_BUILD_GUI=OFF): Qt 6.4 or later (Core, Widgets, Test,
  Linguist tools) and Qt's translations;
  for the window's tests: Xvfb, xauth, xdotool and a font with Chinese glyphs;
  for the install tests: desktop-file-validate and appstreamcli;
  for the Python module (optional): pybind11, the Python headers, NumPy, pytest, setuptools.
MSG
  exit 1
fi
