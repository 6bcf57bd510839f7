#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and runs each of them.
#
#   bash tools/fuzz/run-fuzz.sh [SECONDS]      run each target for SECONDS (default 60), one after the other
#   bash tools/fuzz/run-fuzz.sh --ci           CI: 30 s each, starting from the committed seed corpus alone
#   bash tools/fuzz/run-fuzz.sh --parallel S   run every target at once for S seconds
#
# Targets: state (the host's state restore), preset_file (reading and loading a user preset file) and update_list
# (the update list reader: outer document, signature, signed content and the release choice). Seeds are in
# tests/fuzz/corpus/<target>/; the inputs a run finds go to <build>/corpus/<target>/, so the committed corpus
# stays as it is. A crash, a hang (10 s per input), a sanitizer report or a broken check ends the run with a
# failure and leaves the input as <build>/artifacts/<target>/crash-*, timeout-* or leak-*.
# TILVANE_FUZZ_BUILD_DIR overrides the build folder (default build-fuzz), TILVANE_JOBS the build's parallelism.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TILVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${TILVANE_JOBS:-8}"
targets=(state preset_file update_list)

seconds=60
parallel=0
ci=0
case "${1:-}" in
    --ci) seconds=30; ci=1 ;;
    --parallel) parallel=1; seconds="${2:-60}" ;;
    "") ;;
    *) seconds="$1" ;;
esac
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS | --ci | --parallel SECONDS]" >&2; exit 2; }

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTILVANE_FUZZ=ON -DTILVANE_TESTS=OFF -DTILVANE_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$jobs" --target $(printf 'tilvane_fuzz_%s ' "${targets[@]}")

# Undefined behaviour ends the run like a crash does.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1}"

run_target() {
    local name="$1" corpus="$build/corpus/$1" artifacts="$build/artifacts/$1"
    # CI starts from the committed seeds alone every time, so that its runs stay alike.
    [[ "$ci" -eq 1 ]] && rm -rf "$corpus"
    mkdir -p "$corpus" "$artifacts"
    "$build/tests/tilvane_fuzz_$name" "$corpus" "$root/tests/fuzz/corpus/$name" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" >"$build/fuzz-$name.log" 2>&1
}

status=0
if [[ "$parallel" -eq 1 ]]; then
    pids=()
    for name in "${targets[@]}"; do run_target "$name" & pids+=($!); done
    for i in "${!targets[@]}"; do wait "${pids[$i]}" || status=1; done
else
    for name in "${targets[@]}"; do
        echo "== fuzz $name for $seconds s"
        run_target "$name" || status=1
    done
fi

for name in "${targets[@]}"; do
    log="$build/fuzz-$name.log"
    echo "== $name: $(grep -aE '^stat::number_of_executed_units' "$log" || echo 'no final stats') ($log)"
    if grep -aqE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error:|check failed:' "$log"; then
        grep -aE -A30 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error:|check failed:' "$log" | head -60
        status=1
    fi
done
exit "$status"
