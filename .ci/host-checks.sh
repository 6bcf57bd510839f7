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
# The JACK servers of these checks (dummy driver) have fixed names of their own. jackd keeps at most eight servers
# on a machine, and a server that was killed keeps its slot until a server of the same name starts and stops
# cleanly: with fixed names, a start takes back what an interrupted run (or a check below that kills a server on
# purpose) left behind, where names of their own for each run would use up the slots for good. Each server's pid
# is kept in a file of its name, so a later run stops a server that an earlier one left running, and every exit
# of this script stops them. TILVANE_JACK_SERVER_PREFIX gives the names another beginning, for runs side by side.
server_prefix="${TILVANE_JACK_SERVER_PREFIX:-tilvane-checks}"
jack_servers="${TMPDIR:-/tmp}/tilvane-jack-servers"
mkdir -p "$jack_servers"
cat >"$work/jack-servers.sh" <<'SERVERS'
# Is PID the server that these checks started under NAME (and not a zombie, nor a pid used again since)?
is_our_jackd() {
    [[ -r "/proc/$1/cmdline" ]] && tr '\0' ' ' <"/proc/$1/cmdline" | grep -q -- "^jackd --no-realtime -n $2 "
}
# start_jack NAME LOG: stops a server of that name that is left, starts one with the dummy driver under NAME, its
# output in LOG; succeeds once it takes clients.
start_jack() {
    stop_jack "$1"
    jackd --no-realtime -n "$1" -d dummy -r 48000 -p 512 >"$2" 2>&1 &
    echo $! >"$JACK_SERVERS/$1.pid"
    JACK_DEFAULT_SERVER="$1" timeout 20 jack_wait -w -t 15 >/dev/null 2>&1
}
# stop_jack NAME: stops the server of that name (TERM; KILL after 5 s, which the next start of the name takes back).
stop_jack() {
    local file="$JACK_SERVERS/$1.pid" pid
    [[ -f "$file" ]] || return 0
    pid="$(cat "$file")"
    if is_our_jackd "$pid" "$1"; then
        kill -CONT "$pid" 2>/dev/null || true
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            is_our_jackd "$pid" "$1" || break
            sleep 0.1
        done
        if is_our_jackd "$pid" "$1"; then kill -KILL "$pid" 2>/dev/null || true; fi
        wait "$pid" 2>/dev/null || true
    fi
    rm -f "$file"
    return 0
}
SERVERS
export JACK_SERVERS="$jack_servers"
# shellcheck source=/dev/null
source "$work/jack-servers.sh"
check_pid="" # the Standalone check, in a process group of its own (see below)
cleanup() {
    if [[ -n "$check_pid" ]]; then
        kill -TERM -- "-$check_pid" 2>/dev/null || true
        wait "$check_pid" 2>/dev/null || true
    fi
    for name in "$server_prefix" "$server_prefix-standalone"; do
        stop_jack "$name"
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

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
server="$server_prefix"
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
stop_jack "$server"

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
# shellcheck source=/dev/null
source "$WORK/jack-servers.sh"
server="$JACK_DEFAULT_SERVER"
server_log="$WORK/jackd-standalone.log"
status=0
failed() { echo "FAILED: $*" >&2; status=1; }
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
milliseconds() { echo $(($(date +%s%N) / 1000000)); }
# Waits up to 10 s for the Standalone's JACK client to appear.
wait_for_client() {
    for _ in $(seq 50); do
        jack_lsp 2>/dev/null | grep -q '^Tilvane:' && return 0
        sleep 0.2
    done
    return 1
}
# wait_for_midi_port WHAT: the Standalone's JACK MIDI port must be there again within 2 s of the server's start (it
# looks for a server twice a second); up to 10 s are waited, so that a slow machine shows how late it came.
wait_for_midi_port() {
    local from elapsed
    from=$(milliseconds)
    for _ in $(seq 100); do
        jack_lsp 2>/dev/null | grep -q '^Tilvane MIDI:midi_in$' && break
        sleep 0.1
    done
    elapsed=$(($(milliseconds) - from))
    if jack_lsp 2>/dev/null | grep -q '^Tilvane MIDI:midi_in$'; then
        echo "the JACK MIDI port is back $elapsed ms after the server started ($1)"
        [[ $elapsed -le 2000 ]] || failed "the JACK MIDI port came back only after $elapsed ms ($1)"
    else
        failed "the JACK MIDI port did not come back ($1)"
    fi
}
# quit_app PID LIMIT WHAT: quits the Standalone as a user does (the interrupt of Ctrl-C, on which the framework's
# application quits as when its window is closed) and waits up to LIMIT seconds: it must end by then, with status 0.
quit_app() {
    local pid=$1 limit=$2 from elapsed code
    from=$(milliseconds)
    kill -INT "$pid" 2>/dev/null
    while kill -0 "$pid" 2>/dev/null; do
        if [[ $(($(milliseconds) - from)) -gt $((limit * 1000)) ]]; then
            kill -9 "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            failed "the Standalone did not end within $limit s of quitting ($3)"
            return
        fi
        sleep 0.05
    done
    wait "$pid"
    code=$?
    elapsed=$(($(milliseconds) - from))
    echo "the Standalone quit in $elapsed ms with status $code ($3)"
    [[ $code -eq 0 ]] || failed "the Standalone ended with status $code on quitting ($3)"
}
start_app() {
    HOME="$HOME_DIR" "$STANDALONE" >>"$WORK/standalone.log" 2>&1 &
    app_pid=$!
}
start_jack "$server" "$server_log" || { cat "$server_log" >&2; echo "FAILED: the JACK server did not start" >&2; exit 1; }

# With JACK: the client appears with its ports, and a tone sent through it comes back with the room's tail.
start_app
wait_for_client || failed "the Standalone did not reach JACK"
sleep 1
jack_lsp >"$WORK/standalone-ports" 2>/dev/null
for port in in_1 in_2 out_1 out_2; do
    grep -q "^Tilvane:$port\$" "$WORK/standalone-ports" || failed "the Standalone has no JACK port $port"
done
grep -q '^Tilvane MIDI:midi_in$' "$WORK/standalone-ports" || failed "the Standalone has no JACK MIDI input port"
if [[ $status -eq 0 ]]; then
    "$PROBE" Tilvane:out_1 Tilvane:in_1 Tilvane:in_2 || failed "the tone did not come back through the Standalone as a room sound"
fi
# Controller 7 at 0, sent through JACK, turns MIX (mapped to it in the stored state) down to the dry sound alone:
# one message, and bursts in one period that overflow MIDI learn's queue (600), fill the JACK port's queue (1023)
# or overflow both (2700; a MIDI port buffer of the dummy driver, 32 KiB, holds at most 2728 such messages).
if [[ $status -eq 0 ]]; then
    "$PROBE" --cc "Tilvane MIDI:midi_in" 1 7 0 --no-tail Tilvane:out_1 Tilvane:in_1 Tilvane:in_2 || failed "a controller sent through JACK did not move the mapped MIX"
    for burst in 600 1023 2700; do
        # MIX up again first, so that a burst lost as a whole shows too.
        "$PROBE" --cc "Tilvane MIDI:midi_in" 1 7 127 Tilvane:out_1 Tilvane:in_1 Tilvane:in_2 || failed "a controller at 127 sent through JACK did not bring the room back before the burst of $burst"
        "$PROBE" --cc "Tilvane MIDI:midi_in" 1 7 0 --burst $burst --no-tail Tilvane:out_1 Tilvane:in_1 Tilvane:in_2 || failed "after a burst of $burst controller messages ending at 0, MIX is not at 0"
    done
fi
kill -0 "$app_pid" 2>/dev/null || { failed "the Standalone ended while running on JACK"; cat "$WORK/standalone.log" >&2; }
quit_app "$app_pid" 10 "the server running"

# The server killed under the running Standalone: quitting ends cleanly.
start_app
wait_for_client || failed "the Standalone did not reach JACK (before the server was killed)"
kill -KILL "$(cat "$JACK_SERVERS/$server.pid")"
sleep 1
quit_app "$app_pid" 10 "the server killed"

# JACK starting after the Standalone, then killed and started again: the MIDI port comes back each time, and
# quitting ends cleanly.
start_app
sleep 2
start_jack "$server" "$server_log" || failed "the JACK server did not start again"
wait_for_midi_port "JACK started after the Standalone"
kill -KILL "$(cat "$JACK_SERVERS/$server.pid")"
sleep 1
start_jack "$server" "$server_log" || failed "the JACK server did not start again"
wait_for_midi_port "the server killed and started again"
quit_app "$app_pid" 10 "the server killed and started again"

# The server stopped and started again: the same.
start_app
wait_for_client || failed "the Standalone did not reach JACK (before the server was stopped)"
stop_jack "$server"
sleep 1
start_jack "$server" "$server_log" || failed "the JACK server did not start again"
wait_for_midi_port "the server stopped and started again"
quit_app "$app_pid" 10 "the server stopped and started again"

# A frozen server: quitting does not wait for it, neither with the audio device on it nor with the MIDI port alone
# (the Standalone started before the server, so its audio device is not open).
start_app
wait_for_client || failed "the Standalone did not reach JACK (before the server was frozen)"
server_pid="$(cat "$JACK_SERVERS/$server.pid")"
kill -STOP "$server_pid"
quit_app "$app_pid" 2 "the server frozen"
kill -CONT "$server_pid"
stop_jack "$server"
start_app
sleep 2
start_jack "$server" "$server_log" || failed "the JACK server did not start again"
wait_for_midi_port "JACK started after the Standalone, before freezing"
server_pid="$(cat "$JACK_SERVERS/$server.pid")"
kill -STOP "$server_pid"
quit_app "$app_pid" 2 "the server frozen, with the MIDI port alone on it"
kill -CONT "$server_pid"
start_jack "$server" "$server_log" || failed "the JACK server did not start again"

# A first start (no settings yet) on a machine without a sound card finds JACK by itself.
if [[ -e /proc/asound/cards ]] && grep -q '^ *[0-9]' /proc/asound/cards; then
    echo "(a sound card is present: the first start may choose ALSA; not checked)"
else
    mkdir -p "$WORK/first-start-home"
    HOME="$WORK/first-start-home" "$STANDALONE" >"$WORK/standalone-first.log" 2>&1 &
    app_pid=$!
    wait_for_client
    jack_lsp 2>/dev/null | grep -q '^Tilvane:out_1$' || failed "without settings and sound card the Standalone does not choose JACK"
    stop "$app_pid"
fi
# Without the JACK client library (hidden by the preload), the Standalone starts all the same, on ALSA, and no
# JACK client of it appears.
LD_PRELOAD="$NO_JACK" HOME="$HOME_DIR" "$STANDALONE" >"$WORK/standalone-nojack.log" 2>&1 &
app_pid=$!
sleep 4
kill -0 "$app_pid" 2>/dev/null || { failed "the Standalone does not start without the JACK library"; cat "$WORK/standalone-nojack.log" >&2; }
if jack_lsp 2>/dev/null | grep -q '^Tilvane\( MIDI\)\?:'; then
    failed "the Standalone reached JACK though its library was hidden"
fi
stop "$app_pid"
stop_jack "$server"
stop "$openbox_pid"
[[ $status -eq 0 ]] || cat "$WORK/standalone.log" >&2
exit $status
CHECK
    # The check starts (and kills, freezes and restarts) its server itself. It runs in a process group of its own,
    # which this script's exit ends (the server, the Standalone and the virtual display with it).
    JACK_DEFAULT_SERVER="$server_prefix-standalone" WORK="$work" HOME_DIR="$work/standalone-home" \
        STANDALONE="$standalone" PROBE="$build/tests/host/tilvane_jack_probe" \
        NO_JACK="$build/tests/host/libtilvane_no_jack.so" \
        setsid xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/standalone-check.sh" &
    check_pid=$!
    wait "$check_pid" || fail "the Standalone on JACK"
    check_pid=""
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
