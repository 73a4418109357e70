#!/bin/sh
# Builds the whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer
# (build-asan) and under ThreadSanitizer (build-tsan), with clang and JUCE compiled in each
# folder with the same flags, runs the tests there and fuzzes every reader of outside input for
# FUZZ_SECONDS each. Every test joins both runs unless it is listed below with its reason.
# Needs a display for the GUI tests (scripts/test.sh provides one).
set -eu
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
SUPP="$ROOT/scripts/sanitizers"

# Tests that cannot run under a sanitizer (ctest regular expressions), each with its reason.
# - test_plugin_lv2_host under ThreadSanitizer: JUCE 7.0.5's LV2 wrapper runs the processor's
#   timer on a message thread of its own and answers the host's state save on the host's
#   thread, so the two meet on the state tree: a race of the wrapper with our timer, not of
#   the test, left for a mend of its own.
# - test_standalone_* in both: they move the real mouse over the stand-alone app and wait for
#   it as long as an unsanitized app takes; the sanitized app's drags and repaints come later.
#   The editor and the overlays run under both sanitizers in test_editor_window and test_overlays.
# - test_daw_ardour in both: Ardour is no sanitized program, and a sanitized plug-in cannot
#   load into a process that did not start with the sanitizer's runtime.
ASAN_EXCLUDE='^(test_standalone_.*|test_daw_ardour)$'
TSAN_EXCLUDE='^(test_plugin_lv2_host|test_standalone_.*|test_daw_ardour)$'

configure_and_build() # folder sanitizer
{
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
        -DGLIM_SANITIZE="$2" >/dev/null
    cmake --build "$1" -j "$JOBS"
}

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.txt:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.txt:print_suppressions=0"

run_fuzzers() # folder
{
    status=0
    pids=""
    for target in state_restore json_lines mcp_messages curve_files; do
        corpus="$1/fuzz-corpus/$target"
        mkdir -p "$corpus" "$1/fuzz-crashes"
        "$1/fuzz/fuzz_$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$1/fuzz-crashes/$target-" \
            "$corpus" "$ROOT/fuzz/seeds/$target" >"$1/fuzz-$target.log" 2>&1 &
        pids="$pids $!:$target"
    done
    for entry in $pids; do
        if ! wait "${entry%%:*}"; then
            echo "fuzz_${entry#*:} found a fault (inputs in $1/fuzz-crashes):"
            tail -n 60 "$1/fuzz-${entry#*:}.log"
            status=1
        fi
    done
    return $status
}

# A failing step leaves the others to run; the script fails at the end.
failed=0
configure_and_build build-asan address
(cd build-asan && ctest --output-on-failure -j "$JOBS" -E "$ASAN_EXCLUDE") || failed=1
run_fuzzers build-asan || failed=1

configure_and_build build-tsan thread
(cd build-tsan && ctest --output-on-failure -j "$JOBS" -E "$TSAN_EXCLUDE") || failed=1
exit $failed
