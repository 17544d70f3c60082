#!/bin/sh
# Installs what is missing, builds, and starts the tool.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
if [ -x build/app/window/gifsplit-gui ]; then
  exec build/app/window/gifsplit-gui "$@"
fi
exec build/cli/gifsplit --help
