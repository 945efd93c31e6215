#!/usr/bin/env bash
# Fails when a built .dll or .exe imports anything but Windows system DLLs
# (a mingw runtime DLL such as libstdc++-6.dll or libwinpthread-1.dll would not be on a user's machine).
# Usage: check-imports.sh BUILD_DIR TARGET_TRIPLE; the build passes the triple of its toolchain.
set -euo pipefail
build=${1:?usage: check-imports.sh BUILD_DIR TARGET_TRIPLE}
triple=${2:?usage: check-imports.sh BUILD_DIR TARGET_TRIPLE}
objdump=$triple-objdump
command -v "$objdump" >/dev/null || { echo "no $objdump"; exit 1; }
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
# Not Google Test's, not CMake's compiler probes, not Wine's own programs in any of the prefixes
# the suite makes below the build directory (its own, the log's, the package cases' fresh ones,
# which come and go while this runs): each has its drive_c. Not the release builds a package case
# makes below it either (tests/package/release-*, built while this runs, with compiler probes of
# their own): the package check reads the imports of the binaries they ship.
done < <(find "$build" \( -path "$build/googletest" -o -path "$build/CMakeFiles" \
    -o -path "$build/tests/package/release-*" -o \( -type d -name drive_c \) \) -prune -o \
    \( -name '*.dll' -o -name '*.exe' \) -type f -print0)
[ "$count" -gt 0 ] || { echo "no binaries found under $build"; exit 1; }
echo "checked $count binaries for $triple"
exit $status
