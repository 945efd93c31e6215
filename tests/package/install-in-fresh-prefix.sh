#!/usr/bin/env bash
# The release package as a user installs it, in a Wine prefix of its own made for the run:
# unpacked to C:\Program Files\QL Silence Filter, install.cmd run twice through Wine's cmd, each
# side's qlprobe from the package run against its own side's DLL, uninstall.cmd run twice, and
# afterwards no class key in any registry view and probes that report the filter not registered.
# Before that, a copy with a damaged DLL, in a folder whose name holds parentheses and an ampersand,
# shows install.cmd stopping with a non-zero exit code at the first failed registration and
# uninstall.cmd trying every DLL but failing.
# Usage: install-in-fresh-prefix.sh ZIP PREFIX_DIR win64|win32
#   win64: a 64-bit Windows with both sides; win32: a 32-bit Windows, where only x86 is installed.
set -uo pipefail
zip_file=$1 prefix=$2 arch=$3
case $arch in
win64) loader=/usr/lib/wine/wine64 sides=(x64 x86) ;;
win32) loader=/usr/lib/wine/wine sides=(x86) ;;
*) echo "unknown Windows kind $arch"; exit 2 ;;
esac
[ -x "$loader" ] || { echo "FAIL: no $loader"; exit 1; }

clsid='{19E8E555-8374-4DC9-8FED-87C30AA74A52}'
legacy_filters='{083863F1-70DE-11D0-BD40-00A0C911CE86}'
install_dir='C:\Program Files\QL Silence Filter'
# Characters cmd treats specially, as in "C:\Program Files (x86)" or "R&D".
broken_dir='C:\QL broken (copy) & more'

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=$arch

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cleanup() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    rm -rf -- "$prefix"
}
trap cleanup EXIT

# Runs a Windows program; its exit code in $rc, its output (CR removed) in $out. The output goes
# through a file: Wine's helper processes outlive the program and would hold a pipe open.
run() {
    "$loader" "$@" >"$prefix.out" 2>&1 </dev/null
    rc=$?
    out=$(tr -d '\r' <"$prefix.out")
    rm -f "$prefix.out"
}
expect_rc() {  # expect_rc <code|nonzero> <what>
    if [ "$1" = nonzero ]; then
        [ "$rc" -ne 0 ] || fail "$2: exit code 0, expected non-zero. Output:"$'\n'"$out"
    else
        [ "$rc" -eq "$1" ] || fail "$2: exit code $rc, expected $1. Output:"$'\n'"$out"
    fi
}
expect_line() {  # expect_line <pattern> <what>
    grep -qE -- "$1" <<<"$out" || fail "$2: no line matching \"$1\" in:"$'\n'"$out"
}
expect_line_starting() {  # expect_line_starting <text> <what>
    local line
    while IFS= read -r line; do
        [[ $line == "$1"* ]] && return 0
    done <<<"$out"
    fail "$2: no line starting with \"$1\" in:"$'\n'"$out"
}
expect_no_line() {
    grep -qE -- "$1" <<<"$out" && fail "$2: unexpected line matching \"$1\" in:"$'\n'"$out"
}
# The registry view of a side: on a 32-bit Windows there is only one.
view_switch() {
    [ "$arch" = win32 ] && return
    [ "$1" = x64 ] && echo /reg:64 || echo /reg:32
}
query_key() {  # query_key <side> <key below HKCR>
    # shellcheck disable=SC2046
    run reg query "HKCR\\$2" $(view_switch "$1")
}
expect_registered() {  # expect_registered <side> <folder>
    query_key "$1" "CLSID\\$clsid\\InprocServer32"
    expect_rc 0 "$1 class key after install"
    grep -qiF -- "$2\\$1\\QLSilenceSource.dll" <<<"$out" ||
        fail "$1 view's server is not $2\\$1\\QLSilenceSource.dll:"$'\n'"$out"
}
expect_no_class_keys() {  # expect_no_class_keys <side> <when>
    query_key "$1" "CLSID\\$clsid"
    [ "$rc" -ne 0 ] || fail "$2: the class key is left in the $1 view:"$'\n'"$out"
    query_key "$1" "CLSID\\$legacy_filters\\Instance\\$clsid"
    [ "$rc" -ne 0 ] || fail "$2: the filter category entry is left in the $1 view:"$'\n'"$out"
}
# Runs a script of the package through a batch file that calls it: Wine's cmd /c cannot take a
# path with parentheses or an ampersand on its command line.
run_script() {  # run_script <folder> <install.cmd|uninstall.cmd>
    printf '@call "%s\\%s"\r\n@exit /b %%errorlevel%%\r\n' "$1" "$2" >"$drive_c/run-script.cmd"
    run cmd /c 'C:\run-script.cmd'
}
probe() {  # probe <folder> <side>
    run "$1\\$2\\qlprobe.exe" --seconds 1
}

echo "creating $arch prefix $prefix"
rm -rf -- "$prefix"
"$loader" wineboot -i >/dev/null 2>&1 </dev/null || { echo "FAIL: wineboot failed"; exit 1; }
wineserver -w
# One server for the rest of the run, ended by cleanup.
wineserver -p60

drive_c=$prefix/drive_c
broken_copy="$drive_c/QL broken (copy) & more"
mkdir -p "$drive_c/Program Files/QL Silence Filter" "$broken_copy"
unzip -q "$zip_file" -d "$drive_c/Program Files/QL Silence Filter" || { echo "FAIL: unzip"; exit 1; }
unzip -q "$zip_file" -d "$broken_copy"
ships_device=0
[ -f "$drive_c/Program Files/QL Silence Filter/x86/qldevice.exe" ] && ships_device=1

# A damaged DLL for the first side: regsvr32 cannot load it.
first=${sides[0]}
echo "not a DLL" >"$broken_copy/$first/QLSilenceSource.dll"
run_script "$broken_dir" install.cmd
expect_rc nonzero "install.cmd with a damaged $first DLL"
expect_line "^$first: FAILED to register" "install.cmd with a damaged $first DLL"
expect_no_line "registered \"" "install.cmd stops at the first failure"
for side in "${sides[@]}"; do
    expect_no_class_keys "$side" "after the failed install"
done
run_script "$broken_dir" uninstall.cmd
expect_rc nonzero "uninstall.cmd with a damaged $first DLL"
expect_line "^$first: FAILED to unregister" "uninstall.cmd with a damaged $first DLL"
[ "${#sides[@]}" -gt 1 ] && expect_line_starting "${sides[1]}: unregistered \"$broken_dir\\${sides[1]}\\" \
    "uninstall.cmd goes on after a failure"

# Installed twice: the second run changes nothing and succeeds too.
for attempt in first second; do
    run cmd /c "$install_dir\\install.cmd"
    expect_rc 0 "install.cmd, $attempt run"
    for side in "${sides[@]}"; do
        expect_line_starting "$side: registered \"$install_dir\\$side\\QLSilenceSource.dll\"" \
            "install.cmd, $attempt run"
    done
    # Each DLL with its own bitness's regsvr32 (the 64-bit one would hand a 32-bit DLL on).
    if [ "$arch" = win64 ]; then
        grep -qiE '^x64: registered .* with ".:\\windows\\system32\\regsvr32.exe"$' <<<"$out" &&
            grep -qiE '^x86: registered .* with ".:\\windows\\syswow64\\regsvr32.exe"$' <<<"$out" ||
            fail "install.cmd, $attempt run: not each DLL with its own regsvr32:"$'\n'"$out"
    else
        expect_line "^32-bit Windows" "install.cmd on a 32-bit Windows"
        expect_no_line "^x64:" "install.cmd on a 32-bit Windows"
    fi
done

for side in "${sides[@]}"; do
    expect_registered "$side" "$install_dir"
    probe "$install_dir" "$side"
    expect_rc 0 "$side qlprobe after install"
    expect_line "^result: +ok$" "$side qlprobe after install"
    if [ "$ships_device" = 1 ]; then
        run "$install_dir\\$side\\qldevice.exe" install
        expect_rc 0 "$side qldevice install"
        run "$install_dir\\$side\\qldevice.exe" status
        expect_line "^capture device: +installed" "$side qldevice status after install"
    fi
done

for attempt in first second; do
    run cmd /c "$install_dir\\uninstall.cmd"
    expect_rc 0 "uninstall.cmd, $attempt run"
    for side in "${sides[@]}"; do
        expect_line "^$side: unregistered" "uninstall.cmd, $attempt run"
    done
done

for side in "${sides[@]}"; do
    expect_no_class_keys "$side" "after uninstall"
    probe "$install_dir" "$side"
    expect_rc 2 "$side qlprobe after uninstall"
    expect_line "0x80040154" "$side qlprobe after uninstall (class not registered)"
    if [ "$ships_device" = 1 ]; then
        run "$install_dir\\$side\\qldevice.exe" status
        expect_line "^capture device: +not installed" "$side qldevice status after uninstall"
    fi
done

[ "$failures" -eq 0 ] && echo "install, run and uninstall on $arch: all checks passed"
exit $((failures > 0))
