# Shared by the tests of the Windows Installer package, sourced after fresh-prefix.sh: running
# msiexec with its log kept, what of ours the registry and the disk hold, and the checks on the
# installed product. folder[side] names where each side's files are expected; a test that installs
# elsewhere sets it, and lists every folder it may leave behind in checked_folders.

declare -A folder=([x64]='C:\Program Files\QL Silence Filter' [x86]='C:\Program Files (x86)\QL Silence Filter')
checked_folders=('C:\Program Files\QL Silence Filter' 'C:\Program Files (x86)\QL Silence Filter')
declare -A bits=([x64]=64-bit [x86]=32-bit)
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# What the package keeps of an install's choices (the 64-bit view).
remembered_key='HKLM\Software\Orvex Corporation\QL Silence Filter'

msiexec() {  # msiexec <arguments...>: the log of each run is kept for a failure's output
    run msiexec "$@" /l*v 'C:\msiexec.log'
    [ "$rc" -eq 0 ] || out+=$'\n'"--- msiexec log:"$'\n'"$(tr -d '\r' <"$drive_c/msiexec.log" 2>/dev/null | tail -n 60)"
}
# The Unix path of a C:\ path.
unix_path() {
    local path=${1#C:\\}
    printf '%s/%s' "$drive_c" "${path//\\//}"
}
# The keys of ours that a registration writes, per view, as reg query lists them.
registration() {  # registration <side>
    local key text=""
    for key in "CLSID\\$clsid" "CLSID\\$page_clsid" "CLSID\\$legacy_filters\\Instance\\$clsid" \
        "CLSID\\$capture_devices\\Instance"; do
        run reg query "HKCR\\$key" /s "$(view_switch "$1")"
        text+="$key: $rc"$'\n'"$(sed 's/[[:space:]]*$//' <<<"$out")"$'\n'
    done
    printf '%s' "$text"
}
# Everything of ours the registry and the disk could hold, to compare before and after.
snapshot() {
    local side key dir
    for side in "${sides[@]}"; do
        echo "== $side view"
        registration "$side"
        query_key "$side" "CLSID\\$capture_devices\\Instance\\QL Silence Filter"
        echo "device entry: $rc"
        run reg query 'HKLM\Software\Orvex Corporation' /s "$(view_switch "$side")"
        echo "vendor key: $rc"$'\n'"$out"
        run reg query "$uninstall_key" /s "$(view_switch "$side")"
        echo "Programs and Features entries: $(grep -c 'QL Silence Filter' <<<"$out")"
    done
    # Windows Installer's own records of the product.
    for key in 'HKLM\Software\Classes\Installer' 'HKLM\Software\Microsoft\Windows\CurrentVersion\Installer'; do
        run reg query "$key" /s /reg:64
        echo "$key: $(grep -c 'QL Silence Filter' <<<"$out")"
    done
    echo "== folders"
    for dir in "${checked_folders[@]}"; do
        [ -e "$(unix_path "$dir")" ] || { echo "$dir: none"; continue; }
        echo "$dir:"
        (cd "$(unix_path "$dir")" && find . -type f | LC_ALL=C sort | xargs -r -d '\n' sha256sum)
    done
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
# Each side's class key names the DLL in folder[side].
expect_registered_in_folders() {  # expect_registered_in_folders <what>
    local side
    for side in "${sides[@]}"; do
        query_key "$side" "CLSID\\$clsid\\InprocServer32"
        grep -qiF -- "${folder[$side]}\\QLSilenceSource.dll" <<<"$out" ||
            fail "$1: the $side view's server is not ${folder[$side]}\\QLSilenceSource.dll:"$'\n'"$out"
    done
}
# The capture device action made to fail, as a system whose DirectShow runtime refuses qldevice
# would: its filter mapper cannot be created. Everything else runs as usual.
break_qldevice() {
    run reg add 'HKCU\Software\Wine\AppDefaults\qldevice.exe\DllOverrides' /v quartz /d '' /f
    [ "$rc" -eq 0 ] || fail "could not break qldevice: $out"
}
mend_qldevice() {
    run reg delete 'HKCU\Software\Wine\AppDefaults\qldevice.exe' /f
    [ "$rc" -eq 0 ] || fail "could not mend qldevice: $out"
}
expect_same_state() {  # expect_same_state <snapshot before> <what>
    local now
    now=$(snapshot)
    [ "$1" = "$now" ] || fail "$2: the registry or the folders differ:"$'\n'"$(diff <(echo "$1") <(echo "$now"))"
}
