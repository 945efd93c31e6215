#!/usr/bin/env bash
# Fails unless the COM server DLL exports exactly its five entry points by name and imports
# Windows system DLLs only.
set -euo pipefail
# Usage: check-module-binary.sh DLL TARGET_TRIPLE; the build passes the triple of its toolchain.
dll=${1:?usage: check-module-binary.sh DLL TARGET_TRIPLE}
triple=${2:?usage: check-module-binary.sh DLL TARGET_TRIPLE}
dump=$($triple-objdump -p "$dll")

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' <<<"$dump" |
    sort | tr '\n' ' ')
expected="DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer "
status=0
if [ "$exports" != "$expected" ]; then
    echo "$dll exports: $exports"
    echo "expected:    $expected"
    status=1
fi

allowed='^(kernel32|user32|advapi32|ole32|oleaut32|winmm|msvcrt|ntdll|shell32|quartz|rpcrt4|gdi32|shlwapi|version|api-ms-win-.*)\.dll$'
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
[ -n "$imports" ] || { echo "$dll: no import table found"; status=1; }
for name in $imports; do
    lower=$(tr 'A-Z' 'a-z' <<<"$name")
    [[ $lower =~ $allowed ]] || { echo "$dll imports $name"; status=1; }
done
[ $status -eq 0 ] && echo "$dll: exports $exports; imports $(tr '\n' ' ' <<<"$imports")"
exit $status
