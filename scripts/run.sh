#!/bin/sh
# Sets up the machine, builds everything and starts the stand-alone app.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
APP="${BUILD_DIR:-build}/plugin/Glimmerhain_artefacts/Release/Standalone/Glimmerhain"
# Without a display (a server, a container) the app runs on a private Xvfb instead.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display found, starting the app under xvfb-run" >&2
    exec xvfb-run -a -s "-screen 0 1400x1000x24" "$APP" "$@"
fi
exec "$APP" "$@"
