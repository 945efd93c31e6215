#!/usr/bin/env bash
# The release package as a user installs it, in a Wine prefix of its own made for the run:
# unpacked to C:\Program Files\QL Silence Filter, install.cmd run twice through Wine's cmd, each
# side's qlprobe from the package run against its own side's DLL, uninstall.cmd run twice, and
# afterwards no class key in any registry view and probes that report the filter not registered.
# On the way, what a user reads: the tools' --help (exit code 0, no platform wording), install.cmd's
# closing lines on the capture device, uninstall.cmd saying it removed the device entries, the
# capture device probed as recording programs find it, qldevice status failing for a device whose
# DLL is gone, and README.txt's log switch leaving no key behind.
# Before that, a copy with a damaged DLL, in a folder whose name holds parentheses and an ampersand,
# shows install.cmd stopping with a non-zero exit code at the first failed registration and
# uninstall.cmd trying every DLL but failing.
# On a 32-bit Windows, the 64-bit Windows Installer package, when given, refuses to install.
# Usage: install-in-fresh-prefix.sh ZIP PREFIX_DIR win64|win32 [MSI]
#   win64: a 64-bit Windows with both sides; win32: a 32-bit Windows, where only x86 is installed.
set -uo pipefail
zip_file=$1 prefix=$2 arch=$3 msi_file=${4:-}
case $arch in
win64) loader=/usr/lib/wine/wine64 sides=(x64 x86) ;;
win32) loader=/usr/lib/wine/wine sides=(x86) ;;
*) echo "unknown Windows kind $arch"; exit 2 ;;
esac
[ -x "$loader" ] || { echo "FAIL: no $loader"; exit 1; }

install_dir='C:\Program Files\QL Silence Filter'
# Characters cmd treats specially, as in "C:\Program Files (x86)" or "R&D".
broken_dir='C:\QL broken (copy) & more'

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fresh-prefix.sh
source "$here/fresh-prefix.sh"
trap cleanup EXIT

expect_registered() {  # expect_registered <side> <folder>
    query_key "$1" "CLSID\\$clsid\\InprocServer32"
    expect_rc 0 "$1 class key after install"
    grep -qiF -- "$2\\$1\\QLSilenceSource.dll" <<<"$out" ||
        fail "$1 view's server is not $2\\$1\\QLSilenceSource.dll:"$'\n'"$out"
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

make_prefix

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
expect_line "^$first: FAILED to register .*\(regsvr32 exit code 3\)" "install.cmd with a damaged $first DLL"
expect_line "^  The DLL could not be loaded: " "install.cmd's hint for regsvr32's code 3"
expect_no_line "elevat|administrator" "install.cmd's hint for code 3 is not about elevation"
expect_no_line "registered \"" "install.cmd stops at the first failure"
expect_no_line ' $' "install.cmd's error lines end with their text"
for side in "${sides[@]}"; do
    expect_no_class_keys "$side" "after the failed install"
done
run_script "$broken_dir" uninstall.cmd
expect_rc nonzero "uninstall.cmd with a damaged $first DLL"
expect_line "^$first: FAILED to unregister .*\(regsvr32 exit code 3\)" "uninstall.cmd with a damaged $first DLL"
expect_line "unpack the same package to this folder again" "uninstall.cmd's hint for regsvr32's code 3"
expect_no_line ' $' "uninstall.cmd's error lines end with their text"
[ "${#sides[@]}" -gt 1 ] && expect_line_starting "${sides[1]}: unregistered \"$broken_dir\\${sides[1]}\\" \
    "uninstall.cmd goes on after a failure"

# On a 64-bit Windows, a copy whose x64 and x86 files are swapped: each DLL would register for
# programs of its own bitness under the other folder's name. install.cmd reads the first DLL's
# machine before registering it, refuses it and stops, registering nothing: in a folder whose name
# holds characters cmd treats specially, and in one whose letters a console code page may lack
# (a path read back through the console is no way to tell the files apart). The first runs through
# a batch file that calls it (run_script), the second straight from cmd's command line.
if [ "$arch" = win64 ]; then
    for swapped_dir in 'C:\QL swapped (copy) & more' 'C:\Swap Größe'; do
        swapped_copy=$drive_c/${swapped_dir#C:\\}
        mkdir -p "$swapped_copy/x64" "$swapped_copy/x86"
        unzip -q "$zip_file" -d "$swapped_copy/unpacked"
        cp "$swapped_copy/unpacked/x86/"* "$swapped_copy/x64/" && cp "$swapped_copy/unpacked/x64/"* "$swapped_copy/x86/"
        cp "$swapped_copy/unpacked/"*.cmd "$swapped_copy/"
        if [[ $swapped_dir == *'&'* ]]; then
            run_script "$swapped_dir" install.cmd
        else
            run cmd /c "$swapped_dir\\install.cmd"
        fi
        expect_rc 1 "install.cmd in $swapped_dir with the x64 and x86 files swapped"
        # The path as the console shows it may hold bytes that are no characters: checked in two
        # parts, neither across it.
        expect_line_starting 'x64: REFUSED "' "install.cmd in $swapped_dir with the x64 and x86 files swapped"
        expect_line '\\x64\\QLSilenceSource.dll": it is a 32-bit DLL in the x64 folder\. ' \
            "install.cmd in $swapped_dir with the x64 and x86 files swapped"
        expect_no_line "registered \"" "install.cmd in $swapped_dir with the x64 and x86 files swapped"
        expect_no_line ' $' "install.cmd's error lines end with their text"
        for side in "${sides[@]}"; do
            expect_no_class_keys "$side" "after install.cmd refused swapped files in $swapped_dir"
        done
    done
fi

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
    if [ "$ships_device" = 1 ]; then
        # The last lines: how to make the filter a capture device, for each side there is.
        for side in x64 x86; do
            if [[ " ${sides[*]} " == *" $side "* ]]; then
                grep -qxF -- "    \"$install_dir\\$side\\qldevice.exe\" install" <<<"$out" ||
                    fail "install.cmd does not end with $side's qldevice install:"$'\n'"$out"
            else
                expect_no_line "$side\\qldevice" "install.cmd on a 32-bit Windows"
            fi
        done
    fi
done
# Nothing of the capture devices' category in the fresh prefix before qldevice.
declare -A instance_key_before
for side in "${sides[@]}"; do
    query_key "$side" "CLSID\\$capture_devices\\Instance"
    instance_key_before[$side]=$rc
done

for side in "${sides[@]}"; do
    for tool in qlprobe qllogview qldevice; do
        run "$install_dir\\$side\\$tool.exe" --help
        expect_rc 0 "$side $tool --help"
        expect_line "^usage: $tool" "$side $tool --help"
        expect_no_platform_words "$side $tool --help"
    done
done
# A bad command line: exit code 1, and the first line says what is wrong before the usage.
bad_command_lines=(
    'qllogview|--min-level x|^qllogview: --min-level needs a level \(a whole number, e\.g\. 3\), not "x"$'
    'qllogview|--max-level|^qllogview: --max-level needs a level'
    'qllogview|--tail 3|^qllogview: unknown option "--tail"$'
    'qlprobe|--frames 0|^qlprobe: '
)
for row in "${bad_command_lines[@]}"; do
    IFS='|' read -r tool arguments says <<<"$row"
    # shellcheck disable=SC2086
    run "$install_dir\\${sides[0]}\\$tool.exe" $arguments
    expect_rc 1 "$tool $arguments"
    expect_line "$says" "$tool $arguments"
    expect_line "^usage: $tool" "$tool $arguments"
done

for side in "${sides[@]}"; do
    expect_registered "$side" "$install_dir"
    probe "$install_dir" "$side"
    expect_rc 0 "$side qlprobe after install"
    expect_line "^result: +ok$" "$side qlprobe after install"
    expect_line "^ +\\(the stream starts 0\\.[0-9]+ s after Run" "$side qlprobe explains the run's two lengths"
    expect_no_platform_words "$side qlprobe's report"
    if [ "$ships_device" = 1 ]; then
        run "$install_dir\\$side\\qldevice.exe" install
        expect_rc 0 "$side qldevice install"
        # A named entry beside the default one: uninstall.cmd names each it removes.
        run "$install_dir\\$side\\qldevice.exe" install --name "QL Silence Mono" --format 48000/1/16
        expect_rc 0 "$side qldevice install --name"
        run "$install_dir\\$side\\qldevice.exe" status
        expect_rc 0 "$side qldevice status after install"
        expect_line "^capture device: +installed" "$side qldevice status after install"
        run "$install_dir\\$side\\qlprobe.exe" --source device --builder capture --seconds 1
        expect_rc 0 "$side qlprobe of the capture device"
        expect_line "^result: +ok$" "$side qlprobe of the capture device"
        # The folder's DLL gone while the device names it: status says so with its exit code.
        dll="$drive_c/Program Files/QL Silence Filter/$side/QLSilenceSource.dll"
        mv "$dll" "$dll.away"
        run "$install_dir\\$side\\qldevice.exe" status
        expect_rc 4 "$side qldevice status with the DLL gone"
        expect_line "^warning: " "$side qldevice status with the DLL gone"
        # The probe tells a missing file apart from a class that is not registered.
        probe "$install_dir" "$side"
        expect_rc 2 "$side qlprobe with the DLL gone"
        expect_line_starting "result:         FAILED to create the QL Silence Filter by its class identifier: it is registered, but its file is missing: $install_dir\\$side\\QLSilenceSource.dll" \
            "$side qlprobe with the DLL gone"
        mv "$dll.away" "$dll"
    fi
done

# README.txt's log switch, on and off again with qllogview, leaves no key of ours.
if [ "$arch" = win64 ]; then
    vendor_key='HKLM\Software\Orvex Corporation'
    run "$install_dir\\x64\\qllogview.exe" --log on
    expect_rc 0 "README's log switch on"
    run reg query "$vendor_key\\Orvex Qelo" /v LogEnable /reg:64
    expect_line "LogEnable.*0x1" "the log switch after qllogview --log on"
    run "$install_dir\\x64\\qllogview.exe" --log off
    expect_rc 0 "README's log switch off"
    run reg query "$vendor_key" /reg:64
    expect_rc nonzero "the vendor's key after README's log switch off"
fi

declare -A bits=([x64]=64-bit [x86]=32-bit)
for attempt in first second; do
    run cmd /c "$install_dir\\uninstall.cmd"
    expect_rc 0 "uninstall.cmd, $attempt run"
    for side in "${sides[@]}"; do
        expect_line "^$side: unregistered" "uninstall.cmd, $attempt run"
        [ "$ships_device" = 1 ] || continue
        if [ "$attempt" = first ]; then
            expect_line "removed the ${bits[$side]} audio capture device \"QL Silence Filter\"" "uninstall.cmd, $attempt run"
            expect_line "removed the ${bits[$side]} audio capture device \"QL Silence Mono\"" "uninstall.cmd, $attempt run"
        else
            expect_line "no ${bits[$side]} audio capture device to remove" "uninstall.cmd, $attempt run"
        fi
    done
done

for side in "${sides[@]}"; do
    expect_no_class_keys "$side" "after uninstall"
    query_key "$side" "CLSID\\$capture_devices\\Instance"
    [ "$rc" -eq "${instance_key_before[$side]}" ] ||
        fail "the capture devices' Instance key in the $side view: reg query gave ${instance_key_before[$side]} before, $rc now"
    probe "$install_dir" "$side"
    expect_rc 2 "$side qlprobe after uninstall"
    expect_line "identifier: it is not registered .*\(0x80040154\)$" "$side qlprobe after uninstall (class not registered)"
    if [ "$ships_device" = 1 ]; then
        run "$install_dir\\$side\\qldevice.exe" status
        expect_line "^capture device: +not installed" "$side qldevice status after uninstall"
    fi
done

if [ "$arch" = win32 ] && [ -n "$msi_file" ]; then
    cp "$msi_file" "$drive_c/ql.msi"
    run msiexec /i 'C:\ql.msi' /qn /l*v 'C:\msiexec.log'
    # ERROR_INSTALL_PLATFORM_UNSUPPORTED, as Windows Installer answers there.
    expect_rc 1633 "msiexec /i of the 64-bit package on a 32-bit Windows"
    [ -e "$drive_c/Program Files/QL Silence Filter/QLSilenceSource.dll" ] &&
        fail "the 64-bit package installed files on a 32-bit Windows"
fi

[ "$failures" -eq 0 ] && echo "install, run and uninstall on $arch: all checks passed"
exit $((failures > 0))
