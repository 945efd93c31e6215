#!/usr/bin/env bash
# The filter's property page in a real window. Starts an X display of its own (Xvfb, on a free
# display number), and in a Wine prefix of the test's own (the suite's shared prefix keeps a
# desktop without a display) runs the page host seven times: OK applies the format and the frames
# and the pin reconnects in the format; Cancel changes nothing; OK while the graph runs, and OK in
# a format the connected peer refuses, are refused on the page, which says why, and the frame
# stays open; an emptied frames box unsets the count; frames in the connection's format say they
# take effect at the next connection, as they do; a page released while shown leaves no window
# calling it. During the OK run it keeps a screenshot of the page ($ARTEFACTS/settings-page.png).
# Then a user opens the page from a tool: qlprobe --properties, whose run goes on once the
# frame's OK is pressed (a key press on the display, as a person gives it).
# Every run of the host must end with its closing line: Wine ends a program whose wine server goes
# away with exit code 0 and no word, so a run's exit code alone does not say that it finished.
# The suite's desktop holder keeps Wine's desktop up from the first run to the last, as it does
# for the suite's prefixes: Wine closes the desktop about a second after its last user leaves, so
# without it a gap that long between two runs (a loaded machine makes one) would have the next run
# start while the desktop closes.
#   page-test.sh WINE_RUN PREFIX HOST_EXE DLL QLPROBE_EXE ARTEFACTS HOLDER_EXE
set -uo pipefail
wine_run=$1 prefix=$2 host=$3 dll=$4 qlprobe=$5 artefacts=$6 holder=$7
mkdir -p "$artefacts"
work=$(mktemp -d)
xvfb_pid=
finish() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# Xvfb writes the display number it chose to the descriptor once it listens.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
display=$(head -n1 "$work/display")
[ -n "$display" ] || { cat "$work/xvfb.log"; echo "FAILED: Xvfb did not start"; exit 1; }
export DISPLAY=:$display
echo "display: $DISPLAY"

windows_path() { echo "Z:${1//\//\\}"; }

# A Wine program in the test's prefix; the first one brings the desktop and the holder up with
# the prefix's server.
run_wine() { "$wine_run" --prefix "$prefix" --holder "$holder" "$@"; }

# The process id of the prefix's wine server (the one wineserver process working in the
# prefix's server folder); empty while none runs.
server_pid() {
    local dir p
    dir=$(cat "$prefix/wineserver" 2>/dev/null) || return 0
    dir=${TMPDIR:-/tmp}/$dir/server-$(stat -c %D "$prefix")-$(printf %x "$(stat -c %i "$prefix")")
    for p in $(pgrep -x 'wineserver(64|32)?'); do
        [ "$(readlink "/proc/$p/cwd" 2>/dev/null)" = "$dir" ] && echo "$p" && return 0
    done
}

# finished NAME CODE SERVER: whether the host's output in $work/NAME.txt ends with its closing
# line for exit code CODE; fails the run otherwise, saying whether SERVER, the server the run
# had, served it to its end.
finished() {
    local name=$1 code=$2 server=$3 last now why=""
    last=$(tr -d '\r' <"$work/$name.txt" | grep -a '^page host: exit code ' | tail -n1)
    [ "$last" = "page host: exit code $code" ] && return 0
    now=$(server_pid)
    if [ -z "$now" ]; then
        why=" (no wine server serves the prefix now)"
    elif [ -n "$server" ] && [ "$now" != "$server" ]; then
        why=" (the wine server the run began with no longer serves the prefix)"
    fi
    fail "$name: the host's output has no closing line \"page host: exit code $code\"" \
        "(${last:-none}): the host was ended before it finished$why"
    return 1
}

# host_step MODE: a run of the host without a window (register, unregister), its output shown
# when it fails.
host_step() {
    local mode=$1 server
    server=$(server_pid)
    run_wine "$host" "$(windows_path "$dll")" "$mode" >"$work/$mode.txt" 2>&1
    local code=$?
    [ "$code" -eq 0 ] && finished "$mode" "$code" "$server" && return 0
    echo "== $mode (exit code $code)"
    cat "$work/$mode.txt"
    [ "$code" -eq 0 ] || fail "$mode: the host's exit code is $code"
    return 1
}

# run_host MODE: the host's output in $work/MODE.txt; answers a screenshot request meanwhile.
run_host() {
    local mode=$1 request=$work/$1.request done=$work/$1.done server
    server=$(server_pid)
    run_wine "$host" "$(windows_path "$dll")" "$mode" \
        "$(windows_path "$request")" "$(windows_path "$done")" >"$work/$mode.txt" 2>&1 &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        # The first run starts the server.
        [ -n "$server" ] || server=$(server_pid)
        if [ -e "$request" ] && [ ! -e "$done" ]; then
            # The display is black around the frame: trimmed, the picture is the frame alone.
            import -window root -trim +repage "$artefacts/settings-page.png"
            touch "$done"
        fi
        sleep 0.2
    done
    wait "$pid"
    local code=$?
    echo "== $mode (exit code $code)"
    cat "$work/$mode.txt"
    [ "$code" -eq 0 ] || fail "$mode: the host's exit code is $code"
    finished "$mode" "$code" "$server"
}

expect() {
    local mode=$1 line=$2
    grep -qF -- "$line" "$work/$mode.txt" || fail "$mode: no line \"$line\""
}

rm -f "$artefacts/settings-page.png"
run_host ok
expect ok "frame title: Properties for QL Silence Filter"
expect ok "page shows format: The program's choice (default 48000 Hz, 2 channels, 16-bit PCM)"
expect ok "page shows buffer: 480 frames = 10.000 ms, 1920 bytes per buffer (10 ms of the format)"
expect ok "chosen format: 44100 Hz, 1 channel, 16-bit PCM"
expect ok "chosen format info: 88200 bytes per second, 2 bytes per frame"
expect ok "chosen buffer: 4410 frames = 100.000 ms, 8820 bytes per buffer"
expect ok "stream: Streaming now: 48000 Hz, 2 channels, 16-bit PCM (connected)"
expect ok "apply button: enabled"
expect ok "pressing: OK"
expect ok "settings format: 44100/1/16"
expect ok "settings frames: 4410"
expect ok "connected: 44100/1/16"
# The reconnection that the format asks for gets the new frames' buffers, as the page showed.
expect ok "connection buffer: 8820 bytes"

run_host cancel
expect cancel "chosen buffer: 4410 frames = 100.000 ms, 8820 bytes per buffer"
expect cancel "pressing: Cancel"
expect cancel "settings format: none"
expect cancel "settings frames: none"
expect cancel "connected: 48000/2/16"

run_host running
expect running "after OK: The graph is running: stop it to change the format. The settings stay as they were (0x80040224)."
expect running "frame after OK: open"
expect running "settings format: none"
expect running "connected: 48000/2/16"

run_host refused
expect refused "chosen format: 48000 Hz, 2 channels, 32-bit float"
expect refused "after OK: The connected filter does not accept that format. The settings stay as they were (0x8004022A)."
expect refused "frame after OK: open"
expect refused "settings format: none"
expect refused "connected: 48000/2/16"

# An empty frames box is 10 ms of the format, as the page says: OK unsets the count set before.
run_host empty
expect empty "page shows frames: 4410"
expect empty "chosen buffer: 480 frames = 10.000 ms, 1920 bytes per buffer (10 ms of the format)"
expect empty "pressing: OK"
expect empty "settings frames: none"

# Frames in the connection's format reconnect nothing: the page says the larger buffers come
# with the next connection, and the connection keeps its buffers meanwhile.
run_host frames
expect frames "chosen buffer: 960 frames = 20.000 ms, 3840 bytes per buffer from the next connection (1920 until then)"
expect frames "pressing: OK"
expect frames "settings format: none"
expect frames "settings frames: 960"
expect frames "connected: 48000/2/16"
expect frames "connection buffer: 1920 bytes"

# A host that releases the page while it is shown: the dialog goes with the page and the window
# gets its own procedure back, so typing and PSN_APPLY afterwards reach no freed page.
run_host released
expect released "page shown: yes"
expect released "dialog after release: gone"
expect released "window procedure after release: its own"
expect released "after release: typing and PSN_APPLY answered"

# qlprobe --properties: the frame appears, Return presses its OK, and the probe runs on.
host_step register || fail "the DLL could not be registered for qlprobe"
run_wine "$qlprobe" --properties --seconds 1 >"$work/probe.txt" 2>&1 &
probe_pid=$!
frame=$(timeout 120 xdotool search --sync --onlyvisible --name 'Properties for QL Silence Filter' |
    head -n1)
if [ -n "$frame" ]; then
    xdotool key --window "$frame" Return 2>/dev/null
else
    fail "qlprobe --properties: no frame appeared"
fi
wait "$probe_pid"
probe_code=$?
echo "== qlprobe --properties (exit code $probe_code)"
cat "$work/probe.txt"
[ "$probe_code" -eq 0 ] || fail "qlprobe --properties: exit code $probe_code"
expect probe "settings:       no format chosen (every format offered), buffers of 10 ms of the format (IPersistStream)"
expect probe "result:         ok"
host_step unregister

# The screenshot: the frame, cut from the display, with the page's many colours on it (an empty
# display is one colour and trims to nothing).
if [ -s "$artefacts/settings-page.png" ]; then
    read -r width height colours < <(identify -format '%w %h %k\n' "$artefacts/settings-page.png")
    echo "screenshot: $artefacts/settings-page.png, ${width}x$height, $colours colours"
    [ "$width" -ge 300 ] && [ "$height" -ge 200 ] || fail "the screenshot is ${width}x$height"
    [ "$colours" -gt 8 ] || fail "the screenshot has $colours colours: no page on it"
else
    fail "no screenshot"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the page applied on OK, changed nothing on Cancel, said why it refused, and opened from qlprobe"
