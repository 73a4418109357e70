#!/bin/sh
# Builds the whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer
# (build-asan) and under ThreadSanitizer (build-tsan), with clang and JUCE compiled in each
# folder with the same flags, runs the tests there and fuzzes every reader of outside input for
# FUZZ_SECONDS each, with inputs of up to FUZZ_MAX_BYTES (a real state is about 8 KB; faults
# found so far needed minutes and inputs beyond libFuzzer's default 4 KB). Every test joins both runs unless it is listed below with its reason.
# Needs a display for the GUI tests (scripts/test.sh provides one).
#
#   scripts/sanitize.sh                    everything, one step after the other
#   scripts/sanitize.sh build asan|tsan    one step alone (scripts/test.sh overlaps them)
#   scripts/sanitize.sh test asan|tsan
#   scripts/sanitize.sh fuzz
set -eu
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-120}"
FUZZ_MAX_BYTES="${FUZZ_MAX_BYTES:-65536}"
SUPP="$ROOT/scripts/sanitizers"

# Tests that cannot run under a sanitizer (ctest regular expressions), each with its reason.
# - test_standalone_*: they move the real mouse over the stand-alone app and wait for
#   it as long as an unsanitized app takes; the sanitized app's drags and repaints come later.
#   The editor and the overlays run under both sanitizers in test_editor_window and test_overlays.
# - test_daw_ardour: Ardour is no sanitized program, and a sanitized plug-in cannot
#   load into a process that did not start with the sanitizer's runtime.
EXCLUDE='^(test_standalone_.*|test_daw_ardour)$'

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.txt:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.txt:print_suppressions=0"

settings() # asan|tsan: the sanitizer and what its build makes beside the tests
{
    case "$1" in
        asan) sanitizer=address; extra="fuzz_state_restore fuzz_json_lines fuzz_mcp_messages fuzz_curve_files" ;;
        tsan) sanitizer=thread; extra="" ;;
        *) echo "unknown sanitizer build: $1" >&2; exit 2 ;;
    esac
}

build() # asan|tsan
{
    settings "$1"
    cmake -S . -B "build-$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
        -DGLIM_SANITIZE="$sanitizer" >/dev/null
    # Only what the run needs: each test program (named as its test) with what it depends on,
    # the app the screenshot test starts, and the fuzz targets.
    programs="$(cd "build-$1" && ctest -N -E "$EXCLUDE" | sed -n 's/^ *Test *#[0-9]*: \(test_[A-Za-z0-9_]*\)$/\1/p')"
    [ -n "$programs" ] || { echo "no test programs found in build-$1" >&2; exit 1; }
    # shellcheck disable=SC2086
    cmake --build "build-$1" -j "$JOBS" --target $programs Glimmerhain_Standalone $extra
}

run_tests() # asan|tsan
{
    settings "$1"
    (cd "build-$1" && ctest --output-on-failure -j "$JOBS" -E "$EXCLUDE")
}

fuzz()
{
    status=0
    pids=""
    for target in state_restore json_lines mcp_messages curve_files; do
        corpus="build-asan/fuzz-corpus/$target"
        mkdir -p "$corpus" build-asan/fuzz-crashes
        "build-asan/fuzz/fuzz_$target" -max_total_time="$FUZZ_SECONDS" -max_len="$FUZZ_MAX_BYTES" -timeout=10 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$ROOT/build-asan/fuzz-crashes/$target-" \
            "$corpus" "$ROOT/fuzz/seeds/$target" >"build-asan/fuzz-$target.log" 2>&1 &
        pids="$pids $!:$target"
    done
    for entry in $pids; do
        if ! wait "${entry%%:*}"; then
            echo "fuzz_${entry#*:} found a fault (inputs in build-asan/fuzz-crashes):"
            tail -n 60 "build-asan/fuzz-${entry#*:}.log"
            status=1
        fi
    done
    [ $status -eq 0 ] && echo "Fuzzing: $FUZZ_SECONDS s for each of the four targets, inputs up to $FUZZ_MAX_BYTES bytes, no fault found."
    return $status
}

case "${1:-all}" in
    build) build "$2" ;;
    test) run_tests "$2" ;;
    fuzz) fuzz ;;
    all)
        # A failing step leaves the others to run; the script fails at the end.
        failed=0
        build asan
        run_tests asan || failed=1
        fuzz || failed=1
        build tsan
        run_tests tsan || failed=1
        exit $failed
        ;;
    *) echo "usage: $0 [build asan|tsan | test asan|tsan | fuzz]" >&2; exit 2 ;;
esac
