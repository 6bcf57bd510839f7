#!/usr/bin/env bash
# Runs a command on a desktop: a virtual X display (Xvfb, 1920 x 1200) with the openbox window manager, so that
# tests which put the editor in a real window can minimise, restore and focus it. The tests that need the desktop
# are then told to fail rather than skip when they find none (TILVANE_REQUIRE_DESKTOP=1).
#
#   tools/with-desktop.sh <command> [arguments...]
#
# With a display already set (DISPLAY), the command runs on it as it is. Without xvfb-run or openbox the command
# runs without a desktop and those tests skip themselves, except under CI, where that is an error.
set -euo pipefail

[[ $# -gt 0 ]] || { echo "usage: with-desktop.sh <command> [arguments...]" >&2; exit 2; }

# Inside the virtual display: start the window manager, wait until it has taken the screen, run the command,
# then stop the window manager again.
if [[ "${1:-}" == "--inside" ]]; then
    shift
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    for _ in $(seq 1 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.05
    done
    status=0
    TILVANE_REQUIRE_DESKTOP=1 "$@" || status=$?
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
    exit "$status"
fi

if [[ -n "${DISPLAY:-}" ]]; then
    exec "$@"
fi

if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v openbox >/dev/null 2>&1; then
    if [[ "${CI:-}" == "true" ]]; then
        echo "with-desktop.sh: xvfb-run and openbox are needed (tools/install-packages.sh --tests)" >&2
        exit 1
    fi
    echo "with-desktop.sh: no xvfb-run or openbox here: the tests that need a desktop skip themselves" >&2
    exec "$@"
fi

exec xvfb-run -a -s "-screen 0 1920x1200x24" bash "${BASH_SOURCE[0]}" --inside "$@"
