#!/bin/sh
# Installs, with apt-get, whatever the build and the tests need and this machine lacks.
set -eu
PACKAGES="build-essential cmake ninja-build pkg-config libpng-dev zlib1g-dev googletest libgtest-dev
qt6-base-dev qt6-base-dev-tools libgl-dev pngcheck xvfb xauth fonts-wqy-microhei python3"
[ "${IE_EXTRA_PACKAGES:-}" ] && PACKAGES="$PACKAGES $IE_EXTRA_PACKAGES"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
