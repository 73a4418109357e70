#!/bin/sh
# The screenshot script takes a real picture of the app's window, and a failed grab ends it
# with an error instead of passing off an old picture as new.
#   ScreenshotScriptTest.sh <source folder> <build folder>
set -u
SRC="$1"
BUILD="$2"
APP="$BUILD/plugin/Glimmerhain_artefacts/Release/Standalone/Glimmerhain"

[ -x "$APP" ] || { echo "skipped: no Release app in $BUILD"; exit 77; }
for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

SETTLE_SECONDS=1 sh "$SRC/scripts/screenshot.sh" "$BUILD" "$TMP/real.png" || { echo "FAIL: no screenshot of the app"; exit 1; }
[ "$(head -c 4 "$TMP/real.png" | od -An -c | tr -d ' ')" = "211PNG" ] || { echo "FAIL: the picture is no PNG"; exit 1; }

mkdir "$TMP/bin"
printf '#!/bin/sh\nexit 3\n' > "$TMP/bin/import"
chmod +x "$TMP/bin/import"
echo "old picture" > "$TMP/stale.png"
if PATH="$TMP/bin:$PATH" SETTLE_SECONDS=0 sh "$SRC/scripts/screenshot.sh" "$BUILD" "$TMP/stale.png"; then
    echo "FAIL: a failed grab was reported as a screenshot"
    exit 1
fi
[ ! -e "$TMP/stale.png" ] || { echo "FAIL: the old picture was left in place"; exit 1; }
echo "ok"
