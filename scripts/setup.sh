#!/bin/sh
# Installs every Debian package that building, testing and running Glimmerhain needs.
# Idempotent; run as root (or through sudo) on Debian 12.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config git ccache
juce-modules-source
libgtest-dev googletest libbenchmark-dev
libasound2-dev libjack-jackd2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev
libxcursor-dev libxcomposite-dev libfreetype-dev libfontconfig1-dev libgl1-mesa-dev
libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev libcurl4-openssl-dev
libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
libsoxr-dev
fonts-lato
xvfb xauth x11-apps imagemagick xdotool
liblilv-dev lv2-dev
jackd2
ardour
"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

# The end-to-end bridge test drives the bridge program with a real MCP client under Node.js;
# a machine that already has a Node.js of its own keeps it.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing="$missing nodejs npm"

if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --no-install-recommends $missing
fi

# The end-to-end bridge test drives glimmerhain-bridge with the official MCP client SDK, at the
# version tests/e2e/package-lock.json pins (checked against its recorded integrity by npm ci).
E2E_DIR="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e"
if [ ! -d "$E2E_DIR/node_modules/@modelcontextprotocol/sdk" ] \
   || [ "$E2E_DIR/package-lock.json" -nt "$E2E_DIR/node_modules/.package-lock.json" ]; then
    (cd "$E2E_DIR" && npm ci --no-audit --no-fund --ignore-scripts)
fi
