#!/bin/sh
# Installs the built glimmerhain-bridge where the plug-in's "KI-Brücke" panel points AI clients:
# ~/.config/Varnel Soft/Glimmerhain/glimmerhain-bridge (XDG_CONFIG_HOME when set).
#
#   scripts/install-bridge.sh [build-folder]
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-${BUILD_DIR:-build}}"
PROGRAM="$BUILD_DIR/bridge_program/glimmerhain-bridge"
[ -x "$PROGRAM" ] || { echo "install-bridge: no program at $PROGRAM (build it first: scripts/build.sh)" >&2; exit 1; }

FOLDER="${XDG_CONFIG_HOME:-$HOME/.config}/Varnel Soft/Glimmerhain"
mkdir -p "$FOLDER"
chmod 700 "$FOLDER"
# Copied under a temporary name and renamed, so a running client never sees half a program.
cp "$PROGRAM" "$FOLDER/.glimmerhain-bridge.new"
chmod 755 "$FOLDER/.glimmerhain-bridge.new"
mv -f "$FOLDER/.glimmerhain-bridge.new" "$FOLDER/glimmerhain-bridge"
echo "install-bridge: $FOLDER/glimmerhain-bridge"
