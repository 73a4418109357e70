#!/bin/sh
# Sets up the machine, builds everything and runs every test, then the same tests under the
# sanitizers and the fuzz targets (scripts/sanitize.sh). The sanitizer builds run in the
# background at a lower priority while tests run, which use little of the machine, so
# the whole run takes little more than its tests; their output lands in build-asan.log and
# build-tsan.log and is shown when a build fails. SANITIZERS=0 runs the normal suite alone.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
SANITIZERS="${SANITIZERS:-1}"
if [ "${1:-}" != "--with-display" ]; then
    ./scripts/setup.sh
    ./scripts/build.sh
    # GUI tests need a display; a private Xvfb serves them when there is none.
    if [ -z "${DISPLAY:-}" ]; then
        exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" --with-display
    fi
fi

if [ "$SANITIZERS" = 0 ]; then
    cd "$BUILD_DIR"
    exec ctest --output-on-failure -j "$(nproc)"
fi

# The address build comes first; the thread build takes what is left.
nice -n 10 ./scripts/sanitize.sh build asan >build-asan.log 2>&1 &
asan_build=$!
nice -n 19 ./scripts/sanitize.sh build tsan >build-tsan.log 2>&1 &
tsan_build=$!

awaited() # pid log: waits for a background build, shows its end if it failed
{
    if wait "$1"; then return 0; fi
    echo "The sanitizer build in $2 failed:"
    tail -n 80 "$2"
    return 1
}

# A failing step leaves the others to run; the run fails at the end.
failed=0
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)") || failed=1
if awaited $asan_build build-asan.log; then
    # The fuzz targets take four cores for their fixed two minutes beside the address-sanitized
    # tests, which take longer than that and leave cores idle while the slow programs finish.
    ./scripts/sanitize.sh fuzz >build-asan/fuzz.log 2>&1 &
    fuzzing=$!
    ./scripts/sanitize.sh test asan || failed=1
    wait $fuzzing || failed=1
    cat build-asan/fuzz.log
else
    failed=1
fi
if awaited $tsan_build build-tsan.log; then
    ./scripts/sanitize.sh test tsan || failed=1
else
    failed=1
fi
exit $failed
