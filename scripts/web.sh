#!/bin/bash
# The web page: `./scripts/web.sh build` writes the static site to build/web/; `./scripts/web.sh`
# (or `serve [PORT]`) builds it and serves it on 127.0.0.1 with the headers it needs.
#
# zlib, libpng and libdeflate are built for WebAssembly from Debian's source packages, fetched with
# apt-get source through a source list of this script's own (the machine's apt sources with
# deb-src in place of deb, in build/web-deps/apt): the machine's apt setup is left as it was.
# The built libraries are kept in build/web-deps/, so a second build only builds the module.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build"
DEPS="$BUILD/web-deps"
PREFIX="$DEPS/prefix"
MODULE="$BUILD/web-module"
SITE="$BUILD/web"
JOBS="${IE_WEB_JOBS:-6}"
SOURCES="zlib libpng1.6 libdeflate"

# Debian's emscripten runs its JavaScript tools with node: they need Debian's node modules
# (acorn and friends) when the node found first is not Debian's.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

need() {
  command -v "$1" >/dev/null 2>&1 && return
  echo "web.sh: $1 not found; install it with ./scripts/install-deps.sh ($2)" >&2
  exit 1
}

# The machine's deb sources, as deb-src entries, in a folder of their own.
write_source_list() {
  local apt="$DEPS/apt"
  mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial"
  : >"$apt/sources.list"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/parts/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt/sources.list"
  done
}

apt_own() {
  local apt="$DEPS/apt"
  apt-get -o Dir::Etc::SourceParts="$apt/parts" -o Dir::Etc::SourceList="$apt/sources.list" \
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" "$@"
}

fetch_sources() {
  [ -e "$DEPS/src/.fetched" ] && return
  need dpkg-source "dpkg-dev"
  write_source_list
  apt_own -qq update
  rm -rf "$DEPS/src" && mkdir -p "$DEPS/src"
  (cd "$DEPS/src" && apt_own -qq source $SOURCES)
  touch "$DEPS/src/.fetched"
}

# Compiles the C files given after the library name into PREFIX/lib/libNAME.a.
compile_library() {
  local name="$1" dir="$2"; shift 2
  local objs="$DEPS/obj/$name"
  rm -rf "$objs" && mkdir -p "$objs" "$PREFIX/lib" "$PREFIX/include"
  local c
  for c in "$@"; do echo "$c"; done |
    xargs -P "$JOBS" -I{} sh -c 'emcc -O3 -pthread -msimd128 '"$CFLAGS_EXTRA"' -c "$1/{}" -o "$2/$(echo {} | tr / _).o"' _ "$dir" "$objs"
  rm -f "$PREFIX/lib/lib$name.a"
  emar rcs "$PREFIX/lib/lib$name.a" "$objs"/*.o
}

build_libraries() {
  [ -e "$PREFIX/.built" ] && return
  fetch_sources
  local z p d
  z="$(ls -d "$DEPS"/src/zlib-*/)" p="$(ls -d "$DEPS"/src/libpng1.6-*/)" d="$(ls -d "$DEPS"/src/libdeflate-*/)"
  CFLAGS_EXTRA="-DHAVE_UNISTD_H -DHAVE_STDARG_H -D_LARGEFILE64_SOURCE=1 -D_LFS64_LARGEFILE=1" compile_library z "$z" \
    adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c infback.c inffast.c \
    inflate.c inftrees.c trees.c uncompr.c zutil.c
  cp "$z/zlib.h" "$z/zconf.h" "$PREFIX/include/"
  cp "$p/scripts/pnglibconf.h.prebuilt" "$p/pnglibconf.h"
  CFLAGS_EXTRA="-I$PREFIX/include -DPNG_ARM_NEON_OPT=0 -DPNG_INTEL_SSE_OPT=0" compile_library png16 "$p" \
    png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c pngrutil.c pngset.c \
    pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c
  cp "$p/png.h" "$p/pngconf.h" "$p/pnglibconf.h" "$PREFIX/include/"
  CFLAGS_EXTRA="-I$d" compile_library deflate "$d" \
    $(cd "$d" && ls lib/*.c)
  cp "$d/libdeflate.h" "$PREFIX/include/"
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/libdeflate.pc" <<PC
prefix=$PREFIX
Name: libdeflate
Description: libdeflate for WebAssembly, built from Debian's source package
Version: $(basename "$d" | sed 's/^libdeflate-//')
Libs: \${prefix}/lib/libdeflate.a
Cflags: -I\${prefix}/include
PC
  touch "$PREFIX/.built"
}

build_module() {
  mkdir -p "$MODULE"
  emcmake cmake -S "$ROOT/web" -B "$MODULE" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DIE_WEB_PREFIX="$PREFIX" >"$MODULE/configure.log" 2>&1 || { cat "$MODULE/configure.log" >&2; exit 1; }
  cmake --build "$MODULE" -j "$JOBS"
}

write_site() {
  rm -rf "$SITE.new" && mkdir -p "$SITE.new"
  cp -r "$ROOT/web/site/." "$SITE.new/"
  python3 "$ROOT/web/make-texts.py" "$ROOT/app/window/translations/gifsplit_zh_CN.ts" "$SITE.new/texts-zh.js"
  cp "$MODULE/gifsplit-core.js" "$MODULE/gifsplit-core.wasm" "$MODULE/gifsplit-core.worker.js" "$SITE.new/"
  # The service worker's cache is named after the files it keeps: a new build is a new cache.
  local stamp
  stamp="$(cd "$SITE.new" && find . -type f ! -name sw.js | sort | xargs cat | sha256sum | cut -c1-16)"
  sed -i "s/@BUILD@/$stamp/" "$SITE.new/sw.js"
  rm -rf "$SITE" && mv "$SITE.new" "$SITE"
  echo "web.sh: the site is in $SITE"
}

build() {
  need emcc "emscripten"
  build_libraries
  build_module
  write_site
}

case "${1:-serve}" in
  build) build ;;
  serve)
    build
    exec python3 "$ROOT/web/serve.py" "$SITE" "${2:-8080}"
    ;;
  *)
    echo "usage: $0 [build | serve [PORT]]" >&2
    exit 2
    ;;
esac
