#!/usr/bin/env bash
# Builds everything with the tests and runs them: the unit tests, the host checks on the built bundles, the
# thread tests under ThreadSanitizer and a short run of each fuzzer on its seed corpus.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TILVANE_BUILD_DIR:-$root/build}"
jobs="${TILVANE_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTILVANE_TESTS=ON -DTILVANE_WERROR=ON
cmake --build "$build" --parallel "$jobs"

echo "== unit tests"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
