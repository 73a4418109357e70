#!/bin/sh
# Starts the built stand-alone app under a private Xvfb and saves a screenshot of its window.
#
#   scripts/screenshot.sh [build-folder] [picture.png]
#
# The build folder defaults to $BUILD_DIR or "build", the picture to <build-folder>/screenshot.png.
# The app runs with a fresh HOME, so it neither reads nor changes the user's settings.
# SCREENSHOT_MODULE=<0..8> first clicks that module's card in the chain strip (chain order as
# after a fresh start: 0 Equalizer ... 8 Maximizer), so its panel is in the picture.
# SCREENSHOT_OVERLAY=assistant|bridge|reference|curves then opens that overlay with its buttons.
# Needs xvfb-run, xdotool and ImageMagick's import (scripts/setup.sh installs them).
set -eu
cd "$(dirname "$0")/.."

BUILD_DIR="${1:-${BUILD_DIR:-build}}"
OUT="${2:-$BUILD_DIR/screenshot.png}"
APP="$BUILD_DIR/plugin/Glimmerhain_artefacts/Release/Standalone/Glimmerhain"

if [ ! -x "$APP" ]; then
    echo "screenshot: no app at $APP (build it first: scripts/build.sh)" >&2
    exit 1
fi
for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null 2>&1 || { echo "screenshot: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

case "$OUT" in /*) ;; *) OUT="$(pwd)/$OUT" ;; esac
case "$APP" in /*) ;; *) APP="$(pwd)/$APP" ;; esac

HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT
# A picture left from an earlier run must not pass for this one.
rm -f "$OUT"

# Inside the display: start the app, wait for its window, let it paint, grab the window.
HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" APP="$APP" OUT="$OUT" MODULE="${SCREENSHOT_MODULE:-}" \
OVERLAY="${SCREENSHOT_OVERLAY:-}" \
xvfb-run -a -s "-screen 0 1400x1000x24" sh -c '
    "$APP" >/dev/null 2>&1 &
    pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name "^Glimmerhain$" | head -n 1) || window=""
    if [ -z "$window" ]; then
        echo "screenshot: the app opened no window" >&2
        kill "$pid" 2>/dev/null || true
        exit 1
    fi
    if [ -n "$MODULE" ]; then
        sleep 2
        # The 1100 x 760 editor sits at the bottom centre of the window, inside a 4 px border;
        # the chain strip starts 16 px in and 110 px down, one card every (1068 - 48) / 9 + 6 px.
        eval "$(xdotool getwindowgeometry --shell "$window")"
        x=$(( (WIDTH - 1100) / 2 + 16 + MODULE * 358 / 3 + 56 ))
        y=$(( HEIGHT - 4 - 760 + 135 ))
        xdotool mousemove --window "$window" "$x" "$y" click 1
    fi
    if [ -n "$OVERLAY" ]; then
        sleep 2
        eval "$(xdotool getwindowgeometry --shell "$window")"
        # Editor points: the header buttons at x 664, then for the curves the button Zielkurven below.
        click() { xdotool mousemove --window "$window" $(( (WIDTH - 1100) / 2 + $1 )) $(( HEIGHT - 4 - 760 + $2 )) click 1; sleep 1; }
        case "$OVERLAY" in
            assistant) click 664 28 ;;
            bridge) click 664 62 ;;
            reference) click 664 90 ;;
            curves) click 664 28; click 772 558 ;;
            *) echo "screenshot: no overlay $OVERLAY" >&2; kill "$pid"; exit 1 ;;
        esac
    fi
    sleep "${SETTLE_SECONDS:-3}"
    status=0
    import -window "$window" "$OUT" || status=$?
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exit "$status"
' || { echo "screenshot: no picture taken" >&2; exit 1; }
if [ ! -s "$OUT" ]; then
    echo "screenshot: no picture taken" >&2
    exit 1
fi
echo "screenshot: $OUT"
