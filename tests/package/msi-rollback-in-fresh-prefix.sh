#!/usr/bin/env bash
# The Windows Installer package when a step fails and when an install chose something, in a fresh
# 64-bit Wine prefix of its own:
# - a first install whose capture device step fails after both DLLs were registered leaves the
#   registry and the disk as they were before it;
# - a first install with the capture device beside another filter's entry of the same name fails
#   and leaves that entry as it was;
# - an older version installed to folders of the administrator's choice with the capture device,
#   then the newer one over it with no options: same folders, the device kept on both sides, the
#   choices remembered in the registry;
# - on that installed product, adding the capture device fails the same way: the product, its
#   files and its registrations stay exactly as they were;
# - a repair and the uninstall work on the chosen folders, and the uninstall leaves the registry
#   and the disk as they were before the first install;
# - installed again, a second /i naming other folders changes nothing (the folders of an installed
#   product stay);
# - the folders deleted by hand, the uninstall still removes every registration of ours.
# Usage: msi-rollback-in-fresh-prefix.sh MSI OLDER_MSI PREFIX_DIR
set -uo pipefail
msi_file=$1 older_msi_file=$2 prefix=$3
arch=win64 loader=/usr/lib/wine/wine64 sides=(x64 x86)
[ -x "$loader" ] || { echo "FAIL: no $loader"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fresh-prefix.sh
source "$here/fresh-prefix.sh"
# shellcheck source=msi-checks.sh
source "$here/msi-checks.sh"
trap cleanup EXIT

# Folder names with a space and parentheses, as the default ones have.
declare -A chosen=([x64]='C:\Tools\QL Filter (64)' [x86]='C:\Tools\QL Filter (32)')
# Where a second /i on an installed product asks the files to go.
declare -A elsewhere=([x64]='C:\Tools\QL Elsewhere (64)' [x86]='C:\Tools\QL Elsewhere (32)')
declare -A default_folder
for side in "${sides[@]}"; do default_folder[$side]=${folder[$side]}; done
checked_folders+=("${chosen[x64]}" "${chosen[x86]}" "${elsewhere[x64]}" "${elsewhere[x86]}")
product_version() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p'; }

make_prefix
drive_c=$prefix/drive_c
cp "$msi_file" "$drive_c/ql.msi" && cp "$older_msi_file" "$drive_c/ql-older.msi" || { echo "FAIL: copy"; exit 1; }
fresh=$(snapshot)

# A first install that fails at its last step: everything the earlier steps did is undone.
break_qldevice
msiexec /i 'C:\ql.msi' /qn CAPTURE_DEVICE=1
expect_rc 1627 "msiexec /i CAPTURE_DEVICE=1 with the capture device step failing"
expect_same_state "$fresh" "after the failed first install"
mend_qldevice

# Another filter's capture device entry under our default name, in both views: an install with
# the capture device refuses to take it over, and its rollback leaves it as it was.
audio_capture_filter='{E30629D2-27E5-11CE-875D-00608CB78066}'
declare -A had_instance_key
for side in "${sides[@]}"; do
    query_key "$side" "CLSID\\$capture_devices\\Instance"
    had_instance_key[$side]=$((rc == 0))
    # shellcheck disable=SC2046
    run reg add "HKCR\\CLSID\\$capture_devices\\Instance\\QL Silence Filter" /v CLSID /d "$audio_capture_filter" /f $(view_switch "$side")
    [ "$rc" -eq 0 ] || fail "could not make another filter's entry in the $side view: $out"
done
with_other_entry=$(snapshot)
msiexec /i 'C:\ql.msi' /qn CAPTURE_DEVICE=1
expect_rc 1627 "msiexec /i CAPTURE_DEVICE=1 beside another filter's entry of the same name"
expect_same_state "$with_other_entry" "after the install refused beside another filter's entry"
for side in "${sides[@]}"; do
    query_key "$side" "CLSID\\$capture_devices\\Instance\\QL Silence Filter"
    grep -qiF "$audio_capture_filter" <<<"$out" ||
        fail "the other filter's entry in the $side view was changed by the refused install:"$'\n'"$out"
    # shellcheck disable=SC2046
    run reg delete "HKCR\\CLSID\\$capture_devices\\Instance\\QL Silence Filter" /f $(view_switch "$side")
    # shellcheck disable=SC2046
    [ "${had_instance_key[$side]}" -eq 1 ] ||
        run reg delete "HKCR\\CLSID\\$capture_devices\\Instance" /f $(view_switch "$side")
done
expect_same_state "$fresh" "after the other filter's entry was taken away again"

# The older version in the chosen folders, with the device; the newer one over it keeps both.
msiexec /i 'C:\ql-older.msi' /qn CAPTURE_DEVICE=1 "INSTALLFOLDER64=${chosen[x64]}" "INSTALLFOLDER32=${chosen[x86]}"
expect_rc 0 "msiexec /i of the older package to chosen folders"
msiexec /i 'C:\ql.msi' /qn
expect_rc 0 "msiexec /i of the newer package over the older"
expect_entry "$(product_version "$msi_file")" "after the upgrade"
for side in "${sides[@]}"; do
    folder[$side]=${chosen[$side]}
    [ -f "$(unix_path "${folder[$side]}")/qlprobe.exe" ] || fail "the upgrade did not install to ${folder[$side]}"
done
[ -e "$(unix_path 'C:\Program Files\QL Silence Filter')" ] && fail "the upgrade installed to the default 64-bit folder"
expect_registered_in_folders "after the upgrade"
expect_device "installed" "after the upgrade of a product with the capture device"
run reg query "$remembered_key" /reg:64
expect_line "^ +InstallFolder64 +REG_SZ +C:\\\\Tools\\\\QL Filter \(64\)\\\\?$" "the remembered 64-bit folder"
expect_line "^ +InstallFolder32 +REG_SZ +C:\\\\Tools\\\\QL Filter \(32\)\\\\?$" "the remembered 32-bit folder"
expect_line "^ +CaptureDevice +REG_SZ +1$" "the remembered capture device"
run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64
expect_line "^ +InstallLocation +REG_SZ +C:\\\\Tools\\\\QL Filter \(64\)" "Programs and Features' install location"

# Adding the device to an installed product, failing: the product stays as it was.
msiexec /i 'C:\ql.msi' /qn CAPTURE_DEVICE=0
expect_rc 0 "msiexec /i CAPTURE_DEVICE=0"
expect_device "not installed" "after CAPTURE_DEVICE=0"
installed=$(snapshot)
break_qldevice
msiexec /i 'C:\ql.msi' /qn CAPTURE_DEVICE=1
expect_rc 1627 "msiexec /i CAPTURE_DEVICE=1 on the installed product with the capture device step failing"
mend_qldevice
expect_same_state "$installed" "after the failed change"
expect_entry "$(product_version "$msi_file")" "after the failed change"
for side in "${sides[@]}"; do
    expect_probe_ok "$side" "after the failed change"
done

# A repair puts a deleted file back in its chosen folder.
rm -f "$(unix_path "${folder[x86]}")/qlprobe.exe"
msiexec /i 'C:\ql.msi' REINSTALL=ALL REINSTALLMODE=amus /qn
expect_rc 0 "msiexec /i REINSTALL=ALL (repair) in the chosen folders"
expect_probe_ok x86 "after the repair in the chosen folder"

# The uninstall finds the chosen folders: nothing of ours is left.
msiexec /x 'C:\ql.msi' /qn
expect_rc 0 "msiexec /x of the product in the chosen folders"
expect_same_state "$fresh" "after the uninstall"
for side in "${sides[@]}"; do
    expect_no_class_keys "$side" "after msiexec /x"
done

# Installed again, to the default folders with the device: a second /i naming other folders is
# ignored, since the files and their registrations stay in the folders the product has.
for side in "${sides[@]}"; do folder[$side]=${default_folder[$side]}; done
msiexec /i 'C:\ql.msi' /qn CAPTURE_DEVICE=1
expect_rc 0 "msiexec /i to the default folders with the capture device"
installed=$(snapshot)
msiexec /i 'C:\ql.msi' /qn "INSTALLFOLDER64=${elsewhere[x64]}" "INSTALLFOLDER32=${elsewhere[x86]}"
expect_rc 0 "a second msiexec /i naming other folders"
expect_same_state "$installed" "after a second msiexec /i naming other folders"
expect_registered_in_folders "after a second msiexec /i naming other folders"

# Every folder deleted by hand, then the uninstall: regsvr32 /u and qldevice remove cannot run,
# and still no registration of ours is left in either view. The one trace left is the capture
# devices' Instance key, which qldevice made in this fresh prefix and would have removed once
# empty: an empty key of the system's category, which nothing but reg.exe's blind delete could
# take, and that would take the other filters' entries with it.
for dir in "${checked_folders[@]}"; do
    rm -rf -- "$(unix_path "$dir")"
done
msiexec /x 'C:\ql.msi' /qn
expect_rc 0 "msiexec /x with the folders deleted by hand"
without_device_category() {
    key="CLSID\\$capture_devices\\Instance: " awk \
        'index($0, ENVIRON["key"]) == 1 {skip = 1; next} /^device entry: / {skip = 0} !skip' <<<"$1"
}
now=$(snapshot)
[ "$(without_device_category "$fresh")" = "$(without_device_category "$now")" ] ||
    fail "after the uninstall of a product whose folders were deleted by hand: the registry or the folders differ:"$'\n'"$(diff <(echo "$fresh") <(echo "$now"))"
for side in "${sides[@]}"; do
    expect_no_class_keys "$side" "after msiexec /x with the folders deleted by hand"
    query_key "$side" "CLSID\\$capture_devices\\Instance\\QL Silence Filter"
    [ "$rc" -ne 0 ] || fail "the $side view's capture device entry is left after msiexec /x with the folders deleted by hand"
    query_key "$side" "CLSID\\$capture_devices\\Instance"
    [ "$rc" -ne 0 ] || [ "$(grep -c '^HKEY_' <<<"$out")" -le 1 ] ||
        fail "the $side view's capture devices hold entries after msiexec /x:"$'\n'"$out"
done

[ "$failures" -eq 0 ] && echo "MSI rollback, chosen folders and the kept capture device: all checks passed"
exit $((failures > 0))
