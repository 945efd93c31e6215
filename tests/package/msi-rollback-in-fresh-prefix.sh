#!/usr/bin/env bash
# The Windows Installer package when a step fails and when an install chose something, in a fresh
# 64-bit Wine prefix of its own:
# - a first install whose capture device step fails after both DLLs were registered leaves the
#   registry and the disk as they were before it;
# - an older version installed to folders of the administrator's choice with the capture device,
#   then the newer one over it with no options: same folders, the device kept on both sides, the
#   choices remembered in the registry;
# - on that installed product, adding the capture device fails the same way: the product, its
#   files and its registrations stay exactly as they were;
# - a repair and the uninstall work on the chosen folders, and the uninstall leaves the registry
#   and the disk as they were before the first install.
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
checked_folders+=("${chosen[x64]}" "${chosen[x86]}")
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

[ "$failures" -eq 0 ] && echo "MSI rollback, chosen folders and the kept capture device: all checks passed"
exit $((failures > 0))
