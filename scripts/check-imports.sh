#!/usr/bin/env bash
# Fails when a built .dll or .exe imports anything but Windows system DLLs
# (a mingw runtime DLL such as libstdc++-6.dll or libwinpthread-1.dll would not be on a user's machine).
set -euo pipefail
build=${1:?usage: check-imports.sh BUILD_DIR}
objdump=x86_64-w64-mingw32-objdump
allowed='^(kernel32|user32|advapi32|ole32|oleaut32|winmm|msvcrt|ntdll|shell32|strmiids|uuid|quartz|rpcrt4|ws2_32|gdi32|shlwapi|version|api-ms-win-.*)\.dll$'
status=0
count=0
while IFS= read -r -d '' bin; do
    count=$((count + 1))
    while read -r dll; do
        lower=$(echo "$dll" | tr 'A-Z' 'a-z')
        if ! [[ $lower =~ $allowed ]]; then
            echo "$bin imports $dll"
            status=1
        fi
    done < <($objdump -p "$bin" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$build" -path "$build/googletest" -prune -o \( -name '*.dll' -o -name '*.exe' \) -type f -print0)
[ "$count" -gt 0 ] || { echo "no binaries found under $build"; exit 1; }
echo "checked $count binaries"
exit $status
