#!/usr/bin/env bash
# qlprobe as a user runs it with --format, once for each kind of sample, each WAV file read back
# with sox: the format sox sees is the one asked for, every sample is silent, and the file holds
# as many frames as the probe received.
#   check-format-wavs.sh WINE_RUN PREFIX REGSVR32 DLL PROBE
set -u
wine_run=$1 prefix=$2 regsvr32=$3 dll=$4 probe=$5
command -v sox >/dev/null || { echo "sox is not installed (scripts/env.sh installs it)"; exit 1; }

run() { "$wine_run" --prefix "$prefix" "$@"; }
# Wine's drive Z: is the root of the Unix file system.
windows_path() { printf 'Z:%s' "$(printf %s "$1" | tr / '\\')"; }

work=$(mktemp -d)
dll_path=$(windows_path "$(readlink -f "$dll")")
trap 'run "$regsvr32" /u /s "$dll_path"; rm -rf "$work"' EXIT
run "$regsvr32" /s "$dll_path" || { echo "regsvr32 /s $dll_path failed"; exit 1; }

failures=0
fail() {
    echo "FAIL $format: $*"
    failures=$((failures + 1))
}

# format, then what sox reports: rate, channels, precision, encoding; and bytes per frame.
while read -r format rate channels precision encoding frame; do
    wav=$work/$(printf %s "$format" | tr / -).wav
    report=$(run "$probe" --format "$format" --seconds 1 --wav "$(windows_path "$wav")")
    status=$?
    echo "$report" | grep -E '^(format asked|media type|bytes|all |contiguous|result):'
    [ $status -eq 0 ] || { fail "qlprobe exited with $status"; continue; }
    bytes=$(echo "$report" | sed -n 's/^bytes: *\([0-9]*\).*/\1/p')
    [ "$(sox --i -r "$wav")" = "$rate" ] || fail "rate $(sox --i -r "$wav"), expected $rate"
    [ "$(sox --i -c "$wav")" = "$channels" ] || fail "channels $(sox --i -c "$wav")"
    [ "$(sox --i -p "$wav")" = "$precision" ] || fail "precision $(sox --i -p "$wav")"
    [ "$(sox --i -e "$wav")" = "${encoding//_/ }" ] || fail "encoding $(sox --i -e "$wav")"
    [ -n "$bytes" ] && [ "$bytes" -gt 0 ] || { fail "no byte count in the report"; continue; }
    [ "$(sox --i -s "$wav")" = $((bytes / frame)) ] ||
        fail "$(sox --i -s "$wav") frames, the probe received $((bytes / frame))"
    stat=$(sox "$wav" -n stat 2>&1)
    echo "$stat" | grep -q '^Maximum amplitude: *0\.000000$' || fail "not silent: $stat"
    echo "$stat" | grep -q '^Minimum amplitude: *0\.000000$' || fail "not silent: $stat"
done <<'FORMATS'
44100/1/16 44100 1 16 Signed_Integer_PCM 2
8000/1/8 8000 1 8 Unsigned_Integer_PCM 1
96000/6/24 96000 6 24 Signed_Integer_PCM 18
48000/2/32f 48000 2 25 Floating_Point_PCM 8
FORMATS
exit $((failures > 0))
