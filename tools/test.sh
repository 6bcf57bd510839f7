#!/usr/bin/env bash
# Builds everything with the tests and runs them: the unit tests, the host checks on the built bundles, the
# unit tests again under ThreadSanitizer, the unit tests and the host checks again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of each fuzzer on its seed corpus.
#
#   bash tools/test.sh            all of it
#   bash tools/test.sh --quick    the Release build, the unit tests and the host checks only
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TILVANE_BUILD_DIR:-$root/build}"
jobs="${TILVANE_JOBS:-$(nproc)}"
export TILVANE_JOBS="$jobs"

echo "== Release build with the tests"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTILVANE_TESTS=ON -DTILVANE_WERROR=ON
cmake --build "$build" --parallel "$jobs"

echo "== unit tests (on a virtual desktop, for the tests that put the editor in a real window)"
bash "$root/tools/with-desktop.sh" ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300

echo "== host checks on the built bundles"
bash "$root/.ci/host-checks.sh" "$build"

[[ "${1:-}" == "--quick" ]] && exit 0

echo "== unit tests under ThreadSanitizer (the allocation-counting tests skip themselves there)"
tsan="$root/build-tsan"
CC=clang CXX=clang++ cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTILVANE_TESTS=ON -DTILVANE_SANITIZE=thread >/dev/null
cmake --build "$tsan" --parallel "$jobs" --target tilvane_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/tilvane_tests"

echo "== unit tests and host checks under AddressSanitizer and UndefinedBehaviorSanitizer"
# One build with both; undefined behaviour ends the program at its first report (see CMakeLists.txt). The
# allocation-counting tests skip themselves here too.
asan="$root/build-asan"
CC=clang CXX=clang++ cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTILVANE_TESTS=ON -DTILVANE_SANITIZE=address,undefined >/dev/null
cmake --build "$asan" --parallel "$jobs"
# Leaks that the framework's own code reports are suppressed in .ci/lsan.supp (each with its reason).
asan_env=(UBSAN_OPTIONS="print_stacktrace=1" LSAN_OPTIONS="suppressions=$root/.ci/lsan.supp:print_suppressions=0")
env "${asan_env[@]}" ctest --test-dir "$asan" --output-on-failure --parallel "$jobs" --timeout 600
env "${asan_env[@]}" bash "$root/.ci/host-checks.sh" "$asan"

echo "== fuzzers on their seed corpus"
TILVANE_FUZZ_BUILD_DIR="$root/build-fuzz" bash "$root/tools/fuzz/run-fuzz.sh" --ci
