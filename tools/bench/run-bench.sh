#!/usr/bin/env bash
# Builds the benchmark in Release and runs it: the whole chain's block times and CPU cost for every room at ROOM
# 0, 0.4 and 1 and block sizes 32 to 2048 at 48 kHz stereo, linked in and as the built VST3 hosted through the
# framework's plug-in hosting, against the framework's convolution alone and fconvolver (Debian package jconvolver)
# on the same input and impulse response; a host that announces 8192 samples and sends blocks of 64, 512 and 2048
# (the chain prepared for 8192 against the chain prepared for the block sent, timed in alternating stretches); then
# 32 hosted instances on one thread paced in real time. Arguments go to the benchmark (--seconds S, --blocks 32,64,
# --case room:value, --no-fconvolver, --no-host, --announce N, --no-announced, --instances N, --trace). Exits 1
# when a target is missed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TILVANE_BUILD_DIR:-$root/build}"
jobs="${TILVANE_JOBS:-8}"

if ! command -v fconvolver >/dev/null 2>&1; then
    sudo_cmd=()
    [[ "$(id -u)" -ne 0 ]] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends jconvolver
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTILVANE_BENCH=ON &&
       cmake --build "$build" --parallel "$jobs" --target tilvane_bench; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 2
fi
"$build/tests/tilvane_bench" "$@"
