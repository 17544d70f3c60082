#!/bin/sh
# Makes the Debian package python3-gifsplit_VERSION_ARCH.deb: the Python module gifsplit for the
# system's Python 3, in /usr/lib/python3/dist-packages/gifsplit/, its dependencies computed.
# Usage: python/build-deb.sh [OUTDIR]   (default: build/ of the checkout; needs cmake, ninja or
# make, pybind11-dev, python3-dev, python3-numpy and dpkg-dev). The maintainer field comes from
# IE_PACKAGE_MAINTAINER ("Name <address>"), or DEBFULLNAME and DEBEMAIL, as for the other two
# packages; without one the script refuses.
set -eu
MAINTAINER=${IE_PACKAGE_MAINTAINER:-}
if [ -z "$MAINTAINER" ] && [ -n "${DEBFULLNAME:-}" ] && [ -n "${DEBEMAIL:-}" ]; then
  MAINTAINER="$DEBFULLNAME <$DEBEMAIL>"
fi
if [ -z "$MAINTAINER" ]; then
  echo "build-deb.sh: set IE_PACKAGE_MAINTAINER=\"Name <address>\" (or DEBFULLNAME and DEBEMAIL)" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$(mkdir -p "${1:-$ROOT/build}" && cd "${1:-$ROOT/build}" && pwd)
PYTHON=/usr/bin/python3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM

VERSION=$(sed -n 's/^project(gifsplit VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
ARCH=$(dpkg --print-architecture)
PYVER=$($PYTHON -c 'import sys; print("%d.%d" % sys.version_info[:2])')
NEXT=$($PYTHON -c 'import sys; print("%d.%d" % (sys.version_info[0], sys.version_info[1] + 1))')
GENERATOR=""
command -v ninja >/dev/null 2>&1 && GENERATOR="-G Ninja"

# shellcheck disable=SC2086
cmake -S "$ROOT" -B "$WORK/build" $GENERATOR -DCMAKE_BUILD_TYPE=Release -DIE_BUILD_GUI=OFF -DIE_BUILD_TESTS=OFF \
  -DPython_EXECUTABLE=$PYTHON -DIE_PYTHON_INSTALL_DIR=lib/python3/dist-packages >"$WORK/cmake.log" ||
  { cat "$WORK/cmake.log" >&2; exit 1; }
cmake --build "$WORK/build" --target _gifsplit -j "$(nproc)" >"$WORK/build.log" 2>&1 ||
  { cat "$WORK/build.log" >&2; exit 1; }
STAGE="$WORK/stage"
DESTDIR="$STAGE" cmake --install "$WORK/build" --component python --prefix /usr >/dev/null
SO=$(find "$STAGE/usr/lib/python3/dist-packages/gifsplit" -name '_gifsplit*.so')
[ -n "$SO" ] || { echo "build-deb.sh: the module was not built (is pybind11-dev installed?)" >&2; exit 1; }
strip --strip-unneeded --remove-section=.comment "$SO"
DOC="$STAGE/usr/share/doc/python3-gifsplit"
mkdir -p "$DOC"
cp "$ROOT/LICENSE" "$DOC/copyright"
# A native package's changelog, in Debian's format, dated now (or at SOURCE_DATE_EPOCH).
DATE=$(date -u -R ${SOURCE_DATE_EPOCH:+-d "@$SOURCE_DATE_EPOCH"})
cat >"$DOC/changelog" <<CHANGES
python3-gifsplit ($VERSION) unstable; urgency=medium

  * Release $VERSION of the Python module gifsplit.

 -- $MAINTAINER  $DATE
CHANGES
gzip -9n "$DOC/changelog"

# The shared libraries the module needs, as dpkg-shlibdeps names their packages.
mkdir -p "$WORK/shlibs/debian"
printf 'Source: gifsplit\n\nPackage: python3-gifsplit\nArchitecture: any\n' >"$WORK/shlibs/debian/control"
LIBS=$(cd "$WORK/shlibs" && dpkg-shlibdeps -O -e"$SO" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')

mkdir -p "$STAGE/DEBIAN"
# The byte code is made on install for the Python installed, and removed with the package, as
# Debian's Python packages do it.
cat >"$STAGE/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = configure ] && command -v py3compile >/dev/null 2>&1; then
	py3compile -p python3-gifsplit
fi
SCRIPT
cat >"$STAGE/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
	py3clean -p python3-gifsplit
else
	find /usr/lib/python3/dist-packages/gifsplit -name __pycache__ -type d -prune -exec rm -rf {} +
fi
SCRIPT
chmod 0755 "$STAGE/DEBIAN/postinst" "$STAGE/DEBIAN/prerm"
(cd "$STAGE" && find usr -type f -exec md5sum {} + | sort -k 2) >"$STAGE/DEBIAN/md5sums"
SIZE=$(du -sk "$STAGE/usr" | cut -f1)
cat >"$STAGE/DEBIAN/control" <<CONTROL
Package: python3-gifsplit
Version: $VERSION
Architecture: $ARCH
Maintainer: $MAINTAINER
Installed-Size: $SIZE
Depends: python3 (>= $PYVER), python3 (<< $NEXT), python3-numpy, $LIBS
Section: python
Priority: optional
Description: frames of animated GIFs as NumPy arrays (Python 3)
 The Python module gifsplit: opens a GIF from a path, bytes or a file object
 and gives its frames composed as an animation viewer shows them, as NumPy
 arrays, with their timing and disposal; splits many GIFs into PNG frames on
 every core, as the gifsplit command does.
CONTROL
DEB="$OUT/python3-gifsplit_${VERSION}_${ARCH}.deb"
dpkg-deb --root-owner-group --build "$STAGE" "$DEB" >/dev/null
echo "$DEB"
