#!/bin/sh
# Sets up the machine, builds everything and runs every test. The same tests under the
# sanitizers, and the fuzz targets, run from scripts/sanitize.sh.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
if [ "${1:-}" != "--with-display" ]; then
    ./scripts/setup.sh
    ./scripts/build.sh
    # GUI tests need a display; a private Xvfb serves them when there is none.
    if [ -z "${DISPLAY:-}" ]; then
        exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" --with-display
    fi
fi
cd "$BUILD_DIR"
exec ctest --output-on-failure -j "$(nproc)"
