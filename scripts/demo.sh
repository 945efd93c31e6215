#!/usr/bin/env bash
# The filter at work in a real graph: installs what is missing, builds the DLL and the probe,
# registers QLSilenceSource.dll in the project's Wine prefix, runs qlprobe for 5 s and prints its
# report; the received stream is written to $QL_BUILD_DIR/silence.wav (build/silence.wav).
# Usage: scripts/demo.sh [more qlprobe arguments, e.g. --renderer dsound --clock renderer]
set -euo pipefail
source "$(dirname "$0")/env.sh"
ql_install_missing
ql_ensure_prefix
ql_start_wineserver
echo "building QLSilenceSource.dll and qlprobe.exe in $QL_BUILD_DIR"
ql_build_quietly QLSilenceSource qlprobe

dll=$QL_BUILD_DIR/module/QLSilenceSource.dll
probe=$QL_BUILD_DIR/tools/qlprobe/qlprobe.exe
wav=$QL_BUILD_DIR/silence.wav
# wine-run.sh keeps Wine's helper processes off our standard output.
run="$QL_ROOT/scripts/wine-run.sh"

windows_path() { ql_wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }

echo "registering $(windows_path "$dll") in $WINEPREFIX"
"$run" regsvr32 /s "$(windows_path "$dll")"

set +e
"$run" "$probe" --seconds 5 --wav "$(windows_path "$wav")" "$@"
rc=$?
set -e
if [ -f "$wav" ]; then
    echo
    echo "WAV file: $wav ($(stat -c %s "$wav") bytes); check it with: sox --i $wav; sox $wav -n stat"
fi
exit $rc
