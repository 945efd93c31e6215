#!/usr/bin/env bash
# The Windows Installer package as an administrator deploys it, in a fresh 64-bit Wine prefix of
# its own: an older version installed first and upgraded in place; the registration compared with
# what the DLLs' own DllRegisterServer writes through regsvr32; both probes and the sample host
# run from the installed folders; an older package refused over the newer one; the capture
# device feature turned on and off with its property and ADDLOCAL; a repair after a file and a
# registration went missing; and the uninstall, after which the registry of both views and the
# folders are as they were before the first install.
# The C sample host (CaptureDeviceHost.exe, built beside SAMPLE_HOST_EXE) runs while the capture
# device is installed, and says so when it is not.
# Usage: msi-in-fresh-prefix.sh MSI OLDER_MSI SAMPLE_HOST_EXE PREFIX_DIR ALSA_CONF
set -uo pipefail
msi_file=$1 older_msi_file=$2 sample_host=$3 prefix=$4
capture_host=$(dirname "$sample_host")/CaptureDeviceHost.exe
# The sample host plays to the default audio renderer: ALSA's null device stands in for a card.
export ALSA_CONFIG_PATH=$5
arch=win64 loader=/usr/lib/wine/wine64 sides=(x64 x86)
[ -x "$loader" ] || { echo "FAIL: no $loader"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fresh-prefix.sh
source "$here/fresh-prefix.sh"
trap cleanup EXIT

# shellcheck source=msi-checks.sh
source "$here/msi-checks.sh"

make_prefix
drive_c=$prefix/drive_c
cp "$msi_file" "$drive_c/ql.msi" && cp "$older_msi_file" "$drive_c/ql-older.msi" || { echo "FAIL: copy"; exit 1; }
before=$(snapshot)

# The older version, then the newer one over it: one entry, of the newer version.
msiexec /i 'C:\ql-older.msi' /qn
expect_rc 0 "msiexec /i of the older package"
expect_entry "$(msiinfo export "$older_msi_file" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')" "after the older install"
msiexec /i 'C:\ql.msi' /qn
expect_rc 0 "msiexec /i of the newer package over the older"
version=$(msiinfo export "$msi_file" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')
expect_entry "$version" "after the upgrade"
[ -s "$drive_c/msiexec.log" ] || fail "msiexec /l*v wrote no log"

# What the package registered is what the DLL's DllRegisterServer writes: the same keys and values
# once regsvr32 has unregistered and registered each installed DLL again.
declare -A regsvr32=([x64]='C:\windows\system32\regsvr32.exe' [x86]='C:\windows\syswow64\regsvr32.exe')
for side in "${sides[@]}"; do
    by_package=$(registration "$side")
    grep -qF "${folder[$side]}\\QLSilenceSource.dll" <<<"$by_package" ||
        fail "the $side view's server is not ${folder[$side]}\\QLSilenceSource.dll:"$'\n'"$by_package"
    run "${regsvr32[$side]}" /u /s "${folder[$side]}\\QLSilenceSource.dll"
    expect_rc 0 "$side regsvr32 /u of the installed DLL"
    run "${regsvr32[$side]}" /s "${folder[$side]}\\QLSilenceSource.dll"
    expect_rc 0 "$side regsvr32 of the installed DLL"
    by_regsvr32=$(registration "$side")
    [ "$by_package" = "$by_regsvr32" ] ||
        fail "the $side registration differs from regsvr32's:"$'\n'"$(diff <(echo "$by_package") <(echo "$by_regsvr32"))"
done

for side in "${sides[@]}"; do
    expect_probe_ok "$side" "from the installed folder"
done
cp "$sample_host" "$drive_c/SampleHost.exe"
run 'C:\SampleHost.exe'
expect_rc 0 "the sample host"
expect_line "^buffer size: 960 bytes \\(240 frames\\)$" "the sample host sets the frames per buffer"
cp "$capture_host" "$drive_c/CaptureDeviceHost.exe"
run 'C:\CaptureDeviceHost.exe'
expect_rc 2 "the C sample host before the capture device is installed"
expect_line '^no audio capture device named "QL Silence Filter"' "the C sample host finds no device"

# An older package over the newer one: refused, with the failure code, and nothing changes.
msiexec /i 'C:\ql-older.msi' /qn
expect_rc 1603 "msiexec /i of the older package over the newer"
expect_entry "$version" "after the refused downgrade"

# The capture device: off unless asked for; on and off with CAPTURE_DEVICE, on with ADDLOCAL.
expect_device "not installed" "after the install"
msiexec /i 'C:\ql.msi' /qn CAPTURE_DEVICE=1
expect_rc 0 "msiexec /i CAPTURE_DEVICE=1"
expect_device "installed" "after CAPTURE_DEVICE=1"
run 'C:\CaptureDeviceHost.exe'
expect_rc 0 "the C sample host through the capture device"
expect_line "^records in: 48000 Hz, 2 channels, 16 bits " "the C sample host reads the device's format"
expect_line "^frames per buffer: 240 \\(read back\\)$" "the C sample host reads back the frames"
for side in "${sides[@]}"; do
    expect_probe_ok "$side" "of the capture device" --source device --builder capture
done
msiexec /i 'C:\ql.msi' /qn CAPTURE_DEVICE=0
expect_rc 0 "msiexec /i CAPTURE_DEVICE=0"
expect_device "not installed" "after CAPTURE_DEVICE=0"
msiexec /i 'C:\ql.msi' /qn ADDLOCAL=CaptureDevice
expect_rc 0 "msiexec /i ADDLOCAL=CaptureDevice"
expect_device "installed" "after ADDLOCAL=CaptureDevice"

# A repair brings back a deleted file and a registration taken out by hand.
rm -f "$drive_c/Program Files (x86)/QL Silence Filter/qlprobe.exe"
run reg delete "HKCR\\CLSID\\$clsid" /f /reg:32
# The repair in its property form: Wine's msiexec /fa answers 0 without copying anything.
msiexec /i 'C:\ql.msi' REINSTALL=ALL REINSTALLMODE=amus /qn
expect_rc 0 "msiexec /i REINSTALL=ALL (repair)"
expect_probe_ok x86 "after the repair"
expect_device "installed" "after the repair"

# Uninstalled with the device on: nothing of ours is left in either view, nor any file.
msiexec /x 'C:\ql.msi' /qn
expect_rc 0 "msiexec /x"
after=$(snapshot)
[ "$before" = "$after" ] ||
    fail "the registry or the folders differ from before the install:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
for side in "${sides[@]}"; do
    expect_no_class_keys "$side" "after msiexec /x"
done

[ "$failures" -eq 0 ] && echo "MSI install, upgrade, feature, repair and uninstall: all checks passed"
exit $((failures > 0))
