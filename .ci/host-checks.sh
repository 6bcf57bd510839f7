#!/usr/bin/env bash
# Host checks on the bundles that the build produced: lv2info reads the LV2 bundle, jalv runs it for a few seconds
# of real-time processing on a JACK server with the dummy driver (no sound card, no display), the Standalone runs
# on such a server (and without JACK) under Xvfb, Ardour saves and reopens a session with the VST3 (where it is
# installed), and the host test programs load the VST3 and LV2 bundles as hosts do. Fails when any of them reports
# an error.
#
#   .ci/host-checks.sh <build dir>
#
# Needs lilv-utils (lv2info), jalv, jackd2, xvfb, xauth, openbox, python3 and the test programs built with the tests
# (liblilv-dev for the LV2 description tests, libjack-jackd2-dev for the JACK probe); with Debian's ardour it also
# saves and reopens a session in Ardour.
set -euo pipefail

build="$(cd "${1:?usage: host-checks.sh <build dir>}" && pwd)"
source_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# The artefacts of the configuration that was built (Release, Debug, ...): the folder that holds the LV2 bundle.
artefacts=""
for candidate in "$build"/Tilvane_artefacts/*/; do
    if [[ -d "$candidate/LV2/Tilvane.lv2" ]]; then
        artefacts="${candidate%/}"
        break
    fi
done
[[ -n "$artefacts" ]] || { echo "no LV2 bundle under $build/Tilvane_artefacts" >&2; exit 1; }

uri="$(sed -n 's/^TILVANE_LV2_URI:STRING=//p' "$build/CMakeCache.txt")"
uri="${uri:-https://quillfern.com/plugins/tilvane}"

# A sanitizer build's bundles need the sanitizer's run-time in the host process before they are loaded: the test
# programs carry it, jalv gets it preloaded (its own leaks at exit are not the plug-in's, so no leak check there).
sanitize="$(sed -n 's/^TILVANE_SANITIZE:STRING=//p' "$build/CMakeCache.txt")"
jalv_env=()
if [[ -n "$sanitize" ]]; then
    compiler="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
    case "$sanitize" in
        *address*) candidates=(libclang_rt.asan-x86_64.so libasan.so) ;;
        *undefined*) candidates=(libclang_rt.ubsan_standalone-x86_64.so libubsan.so) ;;
        *) candidates=(libclang_rt.tsan-x86_64.so libtsan.so) ;;
    esac
    runtime=""
    for candidate in "${candidates[@]}"; do
        found="$("$compiler" -print-file-name="$candidate")"
        if [[ -f "$found" ]]; then
            runtime="$found"
            break
        fi
    done
    [[ -n "$runtime" ]] || { echo "no shared run-time of the $sanitize sanitizer for $compiler" >&2; exit 1; }
    jalv_env=(LD_PRELOAD="$runtime" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")
fi
# Only the built bundle and the system's LV2 specifications (for class names) are visible to the LV2 tools.
export LV2_PATH="$artefacts/LV2:/usr/lib/lv2"

work="$(mktemp -d)"
jackd_pid=""
# A JACK server with the dummy driver under the given name, its output in the given log; succeeds once it takes
# clients. stop_jack ends it (and does nothing when none runs).
start_jack() {
    jackd --no-realtime -n "$1" -d dummy -r 48000 -p 512 >"$2" 2>&1 &
    jackd_pid=$!
    JACK_DEFAULT_SERVER="$1" timeout 20 jack_wait -w -t 15 >/dev/null 2>&1
}
stop_jack() {
    if [[ -n "$jackd_pid" ]]; then
        kill "$jackd_pid" 2>/dev/null || true
        wait "$jackd_pid" 2>/dev/null || true
    fi
    jackd_pid=""
}
cleanup() {
    stop_jack
    rm -rf "$work"
}
trap cleanup EXIT

echo "== lv2info $uri"
if lv2info "$uri" >"$work/lv2info.out" 2>"$work/lv2info.err"; then
    cat "$work/lv2info.out"
    if [[ -s "$work/lv2info.err" ]]; then
        cat "$work/lv2info.err" >&2
        fail "lv2info reported problems with the bundle"
    fi
    grep -q '^[[:space:]]*Name:[[:space:]]*Tilvane$' "$work/lv2info.out" || fail "lv2info does not list the plug-in's name"
    grep -q 'Class:[[:space:]]*Reverb Plugin' "$work/lv2info.out" || fail "lv2info does not see a reverb plug-in"
    for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
        grep -q "Symbol:[[:space:]]*$port\$" "$work/lv2info.out" || fail "lv2info does not list the port $port"
    done
else
    cat "$work/lv2info.out" "$work/lv2info.err" >&2
    fail "lv2info cannot read $uri"
fi

echo "== jalv on a JACK server with the dummy driver"
server="tilvane-ci-$$"
if start_jack "$server" "$work/jackd.log"; then
    # jalv is the console host (no UI without -s). Its stdin stays open without input while it runs; after five
    # seconds of real-time processing it is interrupted, which it answers by closing down cleanly.
    set +e
    sleep 8 | env "${jalv_env[@]}" JACK_DEFAULT_SERVER="$server" timeout -s INT 5 jalv -n tilvane-ci "$uri" \
        >"$work/jalv.out" 2>"$work/jalv.err" &
    jalv_pid=$!
    sleep 3
    JACK_DEFAULT_SERVER="$server" jack_lsp >"$work/ports" 2>/dev/null
    wait "$jalv_pid"
    status=$?
    set -e
    cat "$work/jalv.out" "$work/jalv.err"
    echo

    # 124: still running when the time was up, as it should be.
    [[ $status -eq 124 ]] || fail "jalv ended on its own (status $status) instead of running until interrupted"
    grep -q '^Block length:' "$work/jalv.out" || fail "jalv did not start processing"
    for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
        grep -q "^tilvane-ci:$port\$" "$work/ports" || fail "the running jalv has no JACK port $port"
    done
    # The plug-in takes its MIDI from the host: only the Standalone opens a JACK MIDI client of its own.
    if grep -q '^Tilvane MIDI:' "$work/ports"; then
        fail "the LV2 plug-in opened a JACK client of its own"
    fi
    # Errors of lilv, jalv or the plug-in; the JACK client library's own lines about server sockets are not.
    if grep -v -e '^Cannot connect to server' -e '^jack server is not running' -e '^JackShmReadWritePtr' \
            "$work/jalv.err" | grep -i -E 'error|fail|warning|cannot|abort|segmentation'; then
        fail "jalv reported errors"
    fi
else
    cat "$work/jackd.log" >&2
    fail "the JACK server with the dummy driver did not start"
fi
stop_jack

echo "== the Standalone on a JACK server with the dummy driver, and without JACK"
# The Standalone runs under Xvfb with a window manager. Its settings file (in a HOME of its own) chooses the JACK
# device and lets the input through; the probe sends a tone into its inputs and records its first output.
standalone="$artefacts/Standalone/Tilvane"
if readelf -d "$standalone" | grep -q 'NEEDED.*libjack'; then
    fail "the Standalone links the JACK library, so it cannot start where JACK is not installed"
fi
if [[ ! -x "$build/tests/host/tilvane_jack_probe" ]]; then
    fail "tilvane_jack_probe was not built (libjack-jackd2-dev missing?)"
else
    mkdir -p "$work/standalone-home/.config"
    # The plug-in state kept in the settings ("filterState") maps controller 7 on channel 1 to MIX. The framework
    # stores the state blob (its XML behind a magic number and the length) in its own base-64 form: the length, a
    # dot, then six bits a character, lowest bits first, from its own alphabet.
    filter_state=$(python3 - <<'STATE'
import struct
xml = b'<Kelpmoor><MIDI_MAPPINGS><MAP cc="7" ch="1" param="mix"/></MIDI_MAPPINGS></Kelpmoor>'
blob = struct.pack("<II", 0x21324356, len(xml)) + xml + b"\0"
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(blob, "little")
print("%d.%s" % (len(blob), "".join(alphabet[(bits >> (6 * i)) & 63] for i in range((len(blob) * 8 + 5) // 6))))
STATE
)
    cat >"$work/standalone-home/.config/Tilvane.settings" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000" audioDeviceBufSize="512"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="filterState" val="$filter_state"/>
</PROPERTIES>
SETTINGS
    cat >"$work/standalone-check.sh" <<'CHECK'
set -u
status=0
openbox >/dev/null 2>&1 &
openbox_pid=$!
sleep 1
stop() {
    kill "$1" 2>/dev/null
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}
# Waits up to 10 s for the Standalone's JACK client to appear.
wait_for_client() {
    for _ in $(seq 50); do
        jack_lsp 2>/dev/null | grep -q '^Tilvane:' && return 0
        sleep 0.2
    done
    return 1
}
# With JACK: the client appears with its ports, and a tone sent through it comes back with the room's tail.
HOME="$HOME_DIR" "$STANDALONE" >"$WORK/standalone.log" 2>&1 &
app_pid=$!
wait_for_client
sleep 1
jack_lsp >"$WORK/standalone-ports" 2>/dev/null
for port in in_1 in_2 out_1 out_2; do
    grep -q "^Tilvane:$port\$" "$WORK/standalone-ports" || { echo "FAILED: the Standalone has no JACK port $port" >&2; status=1; }
done
grep -q '^Tilvane MIDI:midi_in$' "$WORK/standalone-ports" || { echo "FAILED: the Standalone has no JACK MIDI input port" >&2; status=1; }
if [[ $status -eq 0 ]]; then
    "$PROBE" Tilvane:out_1 Tilvane:in_1 Tilvane:in_2 || { echo "FAILED: the tone did not come back through the Standalone as a room sound" >&2; status=1; }
fi
# Controller 7 at 0, sent through JACK, turns MIX (mapped to it in the stored state) down to the dry sound alone.
if [[ $status -eq 0 ]]; then
    "$PROBE" --cc "Tilvane MIDI:midi_in" 1 7 0 --no-tail Tilvane:out_1 Tilvane:in_1 Tilvane:in_2 || { echo "FAILED: a controller sent through JACK did not move the mapped MIX" >&2; status=1; }
fi
kill -0 "$app_pid" 2>/dev/null || { echo "FAILED: the Standalone ended while running on JACK" >&2; cat "$WORK/standalone.log" >&2; status=1; }
stop "$app_pid"
# A first start (no settings yet) on a machine without a sound card finds JACK by itself.
if [[ -e /proc/asound/cards ]] && grep -q '^ *[0-9]' /proc/asound/cards; then
    echo "(a sound card is present: the first start may choose ALSA; not checked)"
else
    mkdir -p "$WORK/first-start-home"
    HOME="$WORK/first-start-home" "$STANDALONE" >"$WORK/standalone-first.log" 2>&1 &
    app_pid=$!
    wait_for_client
    jack_lsp 2>/dev/null | grep -q '^Tilvane:out_1$' || { echo "FAILED: without settings and sound card the Standalone does not choose JACK" >&2; status=1; }
    stop "$app_pid"
fi
# Without the JACK client library (hidden by the preload), the Standalone starts all the same, on ALSA, and no
# JACK client of it appears.
LD_PRELOAD="$NO_JACK" HOME="$HOME_DIR" "$STANDALONE" >"$WORK/standalone-nojack.log" 2>&1 &
app_pid=$!
sleep 4
kill -0 "$app_pid" 2>/dev/null || { echo "FAILED: the Standalone does not start without the JACK library" >&2; cat "$WORK/standalone-nojack.log" >&2; status=1; }
if jack_lsp 2>/dev/null | grep -q '^Tilvane\( MIDI\)\?:'; then
    echo "FAILED: the Standalone reached JACK though its library was hidden" >&2; status=1
fi
stop "$app_pid"
stop "$openbox_pid"
exit $status
CHECK
    server="tilvane-standalone-$$"
    if start_jack "$server" "$work/jackd-standalone.log"; then
        JACK_DEFAULT_SERVER="$server" WORK="$work" HOME_DIR="$work/standalone-home" STANDALONE="$standalone" \
            PROBE="$build/tests/host/tilvane_jack_probe" NO_JACK="$build/tests/host/libtilvane_no_jack.so" \
            xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/standalone-check.sh" \
            || fail "the Standalone on JACK"
    else
        cat "$work/jackd-standalone.log" >&2
        fail "the JACK server with the dummy driver did not start"
    fi
    stop_jack
fi

echo "== Ardour: a session with the VST3, saved and reopened in a new process, keeps every value"
# Ardour's Lua interpreter (Debian's ardour package) on the Dummy backend, in a HOME and config folder of its own,
# with only a copy of the built bundle on its VST3 path. Once with the factory program "Room / Large Restroom"
# chosen from the host's preset list before the edits, once without: the host's values and the plug-in's own
# state must be the edits after the reopening (tests/host/ardour/check_session.py).
ardour_lua="$(compgen -c | grep -E '^ardour[0-9]+-lua$' | sort -V | tail -n 1 || true)"
if [[ -z "$ardour_lua" ]]; then
    echo "(skipped: Ardour is not installed; Debian's ardour package brings its Lua interpreter ardourN-lua)"
elif [[ -n "$sanitize" ]]; then
    echo "(skipped in the $sanitize build: Ardour would load the bundle without the sanitizer's run-time)"
else
    version="${ardour_lua#ardour}"
    version="${version%-lua}"
    ardour_home="$work/ardour-home"
    mkdir -p "$ardour_home/.config/ardour$version" "$work/ardour-vst3"
    # The Dummy backend is hidden unless the configuration shows it.
    cat >"$ardour_home/.config/ardour$version/config" <<'CONFIG'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
CONFIG
    cp -r "$artefacts/VST3/Tilvane.vst3" "$work/ardour-vst3/"
    # Ardour takes a plug-in from its scan cache only while the cache is newer than the module; the copy is dated
    # back so that a scan in the same second as the build still counts.
    find "$work/ardour-vst3" -exec touch -d '-1 minute' {} +
    ardour_env=(HOME="$ardour_home" XDG_CONFIG_HOME="$ardour_home/.config" XDG_CACHE_HOME="$ardour_home/.cache"
                XDG_DATA_HOME="$ardour_home/.local/share" VST3_PATH="$work/ardour-vst3")
    if ! env "${ardour_env[@]}" LD_LIBRARY_PATH="/usr/lib/ardour$version" \
            timeout 60 "/usr/lib/ardour$version/ardour-vst3-scanner" -q -f "$work/ardour-vst3/Tilvane.vst3" \
            >"$work/ardour-scan.log" 2>&1; then
        cat "$work/ardour-scan.log" >&2
        fail "Ardour's VST3 scanner does not take the bundle"
    else
        for case in program none; do
            program=""
            [[ "$case" == program ]] && program="Room / Large Restroom"
            session="$work/ardour-session-$case"
            log="$work/ardour-$case.log"
            echo "-- ${program:-no program chosen}"
            if env "${ardour_env[@]}" timeout 120 "$ardour_lua" "$source_root/tests/host/ardour/session.lua" \
                    save "$session" "$program" >"$log" 2>&1 \
                && env "${ardour_env[@]}" timeout 120 "$ardour_lua" "$source_root/tests/host/ardour/session.lua" \
                    reopen "$session" >>"$log" 2>&1; then
                python3 "$source_root/tests/host/ardour/check_session.py" "$session" "$log" \
                    "$([[ "$case" == program ]] && echo 1 || echo 0)" \
                    || fail "the Ardour session (${program:-no program}) did not keep every value"
            else
                grep -v '^\[INFO\]' "$log" >&2 || true
                fail "Ardour's Lua interpreter failed on the session (${program:-no program})"
            fi
        done
    fi
fi

echo "== LV2 description through lilv"
if [[ -x "$build/tests/host/tilvane_lv2_turtle_tests" ]]; then
    TILVANE_ARTEFACTS_DIR="$artefacts" "$build/tests/host/tilvane_lv2_turtle_tests" || fail "tilvane_lv2_turtle_tests"
else
    fail "tilvane_lv2_turtle_tests was not built (liblilv-dev missing?)"
fi

echo "== host conformance tests (VST3 and LV2 through the framework's plug-in hosting)"
if [[ -x "$build/tests/host/tilvane_host_tests" ]]; then
    mkdir -p "$work/home"
    TILVANE_ARTEFACTS_DIR="$artefacts" HOME="$work/home" "$build/tests/host/tilvane_host_tests" \
        || fail "tilvane_host_tests"
else
    fail "tilvane_host_tests was not built"
fi

if [[ $failures -gt 0 ]]; then
    echo "host checks: $failures failed" >&2
    exit 1
fi
echo "host checks: all passed"
