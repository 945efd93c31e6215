#!/usr/bin/env bash
# The Windows Installer package as an administrator deploys it, in a fresh 64-bit Wine prefix of
# its own: an older version installed first and upgraded in place; the registration compared with
# what the DLLs' own DllRegisterServer writes through regsvr32; both probes and the sample host
# run from the installed folders; an older package refused over the newer one; the capture
# device feature turned on and off with its property and ADDLOCAL; a repair after a file and a
# registration went missing; and the uninstall, after which the registry of both views and the
# folders are as they were before the first install.
# Usage: msi-in-fresh-prefix.sh MSI OLDER_MSI SAMPLE_HOST_EXE PREFIX_DIR ALSA_CONF
set -uo pipefail
msi_file=$1 older_msi_file=$2 sample_host=$3 prefix=$4
# The sample host plays to the default audio renderer: ALSA's null device stands in for a card.
export ALSA_CONFIG_PATH=$5
arch=win64 loader=/usr/lib/wine/wine64 sides=(x64 x86)
[ -x "$loader" ] || { echo "FAIL: no $loader"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fresh-prefix.sh
source "$here/fresh-prefix.sh"
trap cleanup EXIT

declare -A folder=([x64]='C:\Program Files\QL Silence Filter' [x86]='C:\Program Files (x86)\QL Silence Filter')
declare -A bits=([x64]=64-bit [x86]=32-bit)
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

msiexec() {  # msiexec <arguments...>: the log of each run is kept for a failure's output
    run msiexec "$@" /l*v 'C:\msiexec.log'
    [ "$rc" -eq 0 ] || out+=$'\n'"--- msiexec log:"$'\n'"$(tr -d '\r' <"$drive_c/msiexec.log" 2>/dev/null | tail -n 60)"
}
# The keys of ours that a registration writes, per view, as reg query lists them.
registration() {  # registration <side>
    local key text=""
    for key in "CLSID\\$clsid" "CLSID\\$legacy_filters\\Instance\\$clsid" "CLSID\\$capture_devices\\Instance"; do
        run reg query "HKCR\\$key" /s "$(view_switch "$1")"
        text+="$key: $rc"$'\n'"$(sed 's/[[:space:]]*$//' <<<"$out")"$'\n'
    done
    printf '%s' "$text"
}
# Everything of ours the registry and the disk could hold, to compare before and after.
snapshot() {
    local side
    for side in "${sides[@]}"; do
        echo "== $side view"
        registration "$side"
        query_key "$side" "CLSID\\$capture_devices\\Instance\\QL Silence Filter"
        echo "device entry: $rc"
        run reg query 'HKLM\Software\Orvex Corporation' "$(view_switch "$side")"
        echo "vendor key: $rc"
        run reg query "$uninstall_key" /s "$(view_switch "$side")"
        echo "Programs and Features entries: $(grep -c 'QL Silence Filter' <<<"$out")"
    done
    # Windows Installer's own records of the product.
    for key in 'HKLM\Software\Classes\Installer' 'HKLM\Software\Microsoft\Windows\CurrentVersion\Installer'; do
        run reg query "$key" /s /reg:64
        echo "$key: $(grep -c 'QL Silence Filter' <<<"$out")"
    done
    echo "== folders"
    ls -d "$drive_c/Program Files/QL Silence Filter" "$drive_c/Program Files (x86)/QL Silence Filter" 2>&1 |
        sed 's/^ls: //'
}
# The Programs and Features entries named QL Silence Filter: "<version> <publisher>" lines.
programs_entries() {
    run reg query "$uninstall_key" /s /reg:64
    awk '/^HKEY_/ {name = ""; version = ""; publisher = ""}
         /^ +DisplayName +REG_SZ +QL Silence Filter$/ {name = 1}
         /^ +DisplayVersion +REG_SZ/ {version = $3}
         /^ +Publisher +REG_SZ/ {sub(/^ +Publisher +REG_SZ +/, ""); publisher = $0}
         /^$/ {if (name) print version " " publisher; name = ""}
         END {if (name) print version " " publisher}' <<<"$out"
}
expect_entry() {  # expect_entry <version> <what>
    local entries
    entries=$(programs_entries)
    [ "$entries" = "$1 Orvex Corporation" ] ||
        fail "$2: Programs and Features has \"$entries\", expected one entry \"$1 Orvex Corporation\""
}
expect_probe_ok() {  # expect_probe_ok <side> <what> [qlprobe arguments...]
    run "${folder[$1]}\\qlprobe.exe" --seconds 1 "${@:3}"
    expect_rc 0 "$1 qlprobe $2"
    expect_line "^result: +ok$" "$1 qlprobe $2"
}
expect_device() {  # expect_device <installed|not installed> <what>
    local side
    for side in "${sides[@]}"; do
        run "${folder[$side]}\\qldevice.exe" status
        expect_line "^capture device: +$1" "$side qldevice status $2"
    done
}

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

# An older package over the newer one: refused, with the failure code, and nothing changes.
msiexec /i 'C:\ql-older.msi' /qn
expect_rc 1603 "msiexec /i of the older package over the newer"
expect_entry "$version" "after the refused downgrade"

# The capture device: off unless asked for; on and off with CAPTURE_DEVICE, on with ADDLOCAL.
expect_device "not installed" "after the install"
msiexec /i 'C:\ql.msi' /qn CAPTURE_DEVICE=1
expect_rc 0 "msiexec /i CAPTURE_DEVICE=1"
expect_device "installed" "after CAPTURE_DEVICE=1"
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
