#!/bin/sh
# Sets up the machine, builds everything and starts the stand-alone app.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
exec "${BUILD_DIR:-build}/plugin/Glimmerhain_artefacts/Release/Standalone/Glimmerhain" "$@"
