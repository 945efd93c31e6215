#!/usr/bin/env bash
# The Windows Installer package as a person runs it, on a display of its own (Xvfb) in a fresh
# 64-bit Wine prefix, each dialog driven by its keys and kept as a screenshot in SCREENSHOT_DIR,
# which the output names:
# - opened as a double-click opens it (msiexec /i, full UI), cancelled at the welcome dialog:
#   nothing installed;
# - opened again, the folders changed with Change folders..., the capture device chosen with its
#   check box, installed through the progress dialog to the finish dialog;
# - opened again on the installed product: the maintenance dialog; its Change... takes the capture
#   device out, its Repair puts a deleted file and a deleted registration back;
# - the older package opened over it: one message, no second dialog, nothing changed;
# - removed the way Programs and Features removes it (its UninstallString): the finish dialog says
#   it was removed, and nothing of it is left, not even the chosen folders' parent;
# - installed once more with the dialogs' defaults and removed with the maintenance dialog's
#   Remove: nothing left.
# Usage: msi-dialogs-in-fresh-prefix.sh MSI OLDER_MSI PREFIX_DIR SCREENSHOT_DIR
set -uo pipefail
msi_file=$1 older_msi_file=$2 prefix=$3 shots=$4
arch=win64 loader=/usr/lib/wine/wine64 sides=(x64 x86)
[ -x "$loader" ] || { echo "FAIL: no $loader"; exit 1; }
for tool in Xvfb xdotool import compare; do
    command -v "$tool" >/dev/null || { echo "FAIL: no $tool"; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fresh-prefix.sh
source "$here/fresh-prefix.sh"
# shellcheck source=msi-checks.sh
source "$here/msi-checks.sh"

xvfb_pid=
setup_pid=
stop_all() {
    [ -n "$setup_pid" ] && kill "$setup_pid" 2>/dev/null
    cleanup
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -f "$prefix.display" "$prefix.setup"
}
trap stop_all EXIT

# A display of its own: Xvfb picks a free number and writes it to the descriptor it is given.
rm -f "$prefix.display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$prefix.display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do [ -s "$prefix.display" ] && break; sleep 0.1; done
[ -s "$prefix.display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n1 "$prefix.display")

rm -rf "$shots"
mkdir -p "$shots"
shot() {  # shot <name>: the whole screen, kept as SCREENSHOT_DIR/<name>.png
    import -window root "$shots/$1.png" 2>/dev/null && echo "screenshot: $shots/$1.png" ||
        fail "no screenshot $1"
}
# The setup's dialogs on screen, one window id a line.
dialogs() {
    xdotool search --onlyvisible --name '^QL Silence Filter Setup$' 2>/dev/null
}
# The one to drive and to wait for: the last one that appeared.
shown=
dialog() {
    echo "$shown"
}
log_has() {  # log_has <action>: the setup's log says the action (a dialog is one) started
    tr -d '\r' 2>/dev/null <"$drive_c/ui.log" | grep -qE "^Action start [0-9:]+: $1\\.$"
}
# Waits, within a bound only a hang breaks, until the log says the dialog started and a window
# appears that was not on screen before that, then lets it draw. Windows seen earlier belong to
# the dialog before, which may stay a moment longer. A dialog that a button opens (NewDialog)
# is no action of the sequence and leaves no line in the log: for it the new window is enough.
wait_for_dialog() {  # wait_for_dialog <dialog> [opened]
    local i window started
    for i in $(seq 600); do
        started=0
        { [ "${2:-}" = opened ] || log_has "$1"; } && started=1
        for window in $(dialogs); do
            if [ "$started" = 1 ] && [[ $seen != *" $window "* ]]; then
                seen+="$window "
                shown=$window
                sleep 1
                return 0
            fi
            seen+="$window "
        done
        setup_running || break
        sleep 0.2
    done
    fail "$1 did not appear"
    return 1
}
press() {  # press <key>: to the setup's dialog
    local window
    window=$(dialog)
    [ -n "$window" ] || { fail "no dialog to press $1 in"; return 1; }
    xdotool key --window "$window" "$1" 2>/dev/null
}
# The setup runs in the background as a double-click runs it; its exit code lands in a file.
start_setup() {  # start_setup <msiexec arguments...>
    # Window ids are the X server's; a new process may be given those of one that ended.
    seen=" " shown=
    rm -f "$prefix.setup" "$drive_c/ui.log"
    ("$loader" msiexec "$@" /l*v 'C:\ui.log' >/dev/null 2>&1 </dev/null; echo $? >"$prefix.setup") &
    setup_pid=$!
}
setup_running() { [ ! -s "$prefix.setup" ]; }
wait_setup_exit() {  # wait_setup_exit <expected code> <what>
    local i
    for i in $(seq 600); do setup_running || break; sleep 0.2; done
    if setup_running; then
        fail "$2: msiexec did not end"
        return
    fi
    setup_pid=
    rc=$(cat "$prefix.setup") out=""
    expect_rc "$1" "$2"
}

# The progress dialog, while the setup runs (it may be over before a screenshot is taken).
shot_progress() {  # shot_progress <name>
    local window
    for _ in $(seq 600); do
        log_has ExitDlg && break
        window=$(dialogs | grep -vxF "$shown" | head -n1)
        if log_has ProgressDlg && [ -n "$window" ]; then
            shown=$window seen+="$window "
            shot "$1"
            break
        fi
        setup_running || break
        sleep 0.1
    done
}
# The finish dialog's text, cut out of the screenshot <name>: the band of the dialog below its
# title and above its button, found from the dialog's place on the screen.
finish_text() {  # finish_text <name> <cut>
    local band
    band=$(xdotool getwindowgeometry --shell "$(dialog)" 2>/dev/null |
        awk -F= '{v[$1] = $2} END {printf "%dx%d+%d+%d", v["WIDTH"], v["HEIGHT"] * 0.33, v["X"], v["Y"] + v["HEIGHT"] * 0.22}')
    convert "$shots/$1.png" -crop "$band" +repage "$2" 2>/dev/null || fail "cannot cut $band out of $1.png"
}
# Runs the setup through to its finish dialog, which is kept as a screenshot and closed.
finish() {  # finish <screenshot name of the progress> <of the finish> <what>
    shot_progress "$1"
    wait_for_dialog ExitDlg && shot "$2" && finish_text "$2" "$shots/$2-text.png"
    press Return
    wait_setup_exit 0 "$3"
    cp "$drive_c/ui.log" "$shots/$2.log" 2>/dev/null
    log_has ProgressDlg || fail "$3: no progress dialog"
}
# The installed product opened again as a double-click opens it: the maintenance dialog.
open_maintenance() {  # open_maintenance <screenshot name>
    start_setup /i 'C:\ql.msi'
    wait_for_dialog MaintenanceDlg && shot "$1"
}
# Typing goes through the X server's own input (XTEST) to the dialog given the focus: keys sent
# to a window directly arrive without their Shift, and Tab does not move between its fields.
type_into() {  # type_into <text>: replaces the text of the dialog's field that has the focus
    xdotool windowfocus --sync "$(dialog)" 2>/dev/null
    xdotool key --delay 50 End shift+Home BackSpace 2>/dev/null
    xdotool type --delay 50 "$1" 2>/dev/null
}
next_field() {
    xdotool windowfocus --sync "$(dialog)" 2>/dev/null
    xdotool key Tab 2>/dev/null
}
programs_entry() {  # the Programs and Features entry's key
    run reg query "$uninstall_key" /s /reg:64
    awk '/^HKEY_/ {key = $0} /DisplayName +REG_SZ +QL Silence Filter$/ {found = key} END {print found}' <<<"$out"
}
# The two finish dialogs differ in what they say: an install's and a removal's texts.
expect_different_texts() {  # expect_different_texts <cut> <cut> <what>
    local differing
    differing=$(compare -metric AE "$1" "$2" null: 2>&1)
    [[ $differing =~ ^[0-9]+$ ]] || { fail "$3: cannot compare $1 and $2: $differing"; return; }
    [ "$differing" -gt 0 ] || fail "$3: the finish dialog says the same as after the install ($1, $2)"
}

make_prefix
drive_c=$prefix/drive_c
cp "$msi_file" "$drive_c/ql.msi" && cp "$older_msi_file" "$drive_c/ql-older.msi" || { echo "FAIL: copy"; exit 1; }
version=$(msiinfo export "$msi_file" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')
# Folder names with a space, below a parent that setup creates.
declare -A chosen=([x64]='C:\Tools\QL Filter 64' [x86]='C:\Tools\QL Filter 32')
checked_folders+=("${chosen[x64]}" "${chosen[x86]}" 'C:\Tools')
fresh=$(snapshot)

# Cancelled at the welcome: the setup says so, and nothing is installed.
start_setup /i 'C:\ql.msi'
wait_for_dialog WelcomeDlg && shot 1-welcome
press Escape
wait_for_dialog UserExitDlg && shot 2-cancelled
press Return
wait_setup_exit 1602 "the setup cancelled at the welcome (ERROR_INSTALL_USEREXIT)"
expect_same_state "$fresh" "after the cancelled setup"

# Installed to folders typed in with Change folders..., with the capture device chosen in the
# welcome dialog.
start_setup /i 'C:\ql.msi'
wait_for_dialog WelcomeDlg
press alt+h
wait_for_dialog FoldersDlg opened && shot 3-folders
type_into "${chosen[x64]}"  # the 64-bit folder has the focus first
next_field
type_into "${chosen[x86]}"
sleep 0.5
shot 4-folders-typed
press Return
wait_for_dialog WelcomeDlg opened
press space  # the check box has the focus first
sleep 0.5
shot 5-folders-and-capture-device-chosen
press alt+i
finish 6-progress 7-finished "the setup run from its dialogs"
for side in "${sides[@]}"; do
    folder[$side]=${chosen[$side]}
    [ -f "$(unix_path "${folder[$side]}")/qlprobe.exe" ] || fail "the setup did not install to ${folder[$side]}"
done
[ -e "$(unix_path 'C:\Program Files\QL Silence Filter')" ] && fail "the setup installed to the default 64-bit folder"
expect_entry "$version" "after the setup run from its dialogs"
expect_device "installed" "after choosing the capture device in the welcome dialog"
expect_registered_in_folders "after the setup run from its dialogs"

# Programs and Features shows what it is for, its size and its README.txt, in the chosen folder.
# (Its icon is the package's ARPPRODUCTICON, checked in its tables: this Windows writes no
# DisplayIcon; its size goes to Size where Windows writes EstimatedSize.)
run reg query "$(programs_entry)" /reg:64
expect_line "^ +(EstimatedSize +REG_DWORD +0x0*[1-9a-f]|Size +REG_SZ +[1-9])" "the Programs and Features entry's size"
expect_line "^ +Comments +REG_SZ +A silent audio input for recording and streaming programs" \
    "the Programs and Features entry's comments"
for value in '[Rr]ead[Mm]e' HelpLink; do
    expect_line "^ +$value +REG_SZ +C:\\\\Tools\\\\QL Filter 64\\\\README\.txt$" "the Programs and Features entry's $value"
done
[ -f "$(unix_path "${folder[x64]}")/README.txt" ] || fail "no README.txt in ${folder[x64]}"

# Change...: the check box shows the capture device as installed; cleared, it takes it out.
open_maintenance 8-maintenance
press alt+c
wait_for_dialog DeviceDlg opened && shot 9-change-device-shown
press space
sleep 0.5
shot 10-change-device-cleared
press alt+a
finish 11-change-progress 12-changed "the change from the maintenance dialog"
expect_device "not installed" "after Change... cleared the capture device"
expect_registered_in_folders "after the change from the maintenance dialog"

# Repair: a deleted program and a deleted registration are back.
rm -f "$(unix_path "${folder[x86]}")/qlprobe.exe"
run reg delete "HKCR\\CLSID\\$clsid" /f /reg:64
open_maintenance 13-maintenance-again
press alt+r
finish 14-repair-progress 15-repaired "the repair from the maintenance dialog"
[ -f "$(unix_path "${folder[x86]}")/qlprobe.exe" ] || fail "the repair did not put x86 qlprobe.exe back"
expect_registered_in_folders "after the repair from the maintenance dialog"
expect_device "not installed" "after the repair"
repaired=$(snapshot)

# The older package over the newer one: its one message, then nothing; nothing changed.
start_setup /i 'C:\ql-older.msi'
message=
for _ in $(seq 600); do
    message=$(xdotool search --onlyvisible --name . 2>/dev/null | head -n1)
    [ -n "$message" ] && break
    setup_running || break
    sleep 0.2
done
if [ -n "$message" ]; then
    sleep 1
    shot 16-downgrade-refused
    xdotool key --window "$message" Return 2>/dev/null
else
    fail "the older package showed no message"
fi
wait_setup_exit 1603 "the older package over the newer (ERROR_INSTALL_FAILURE)"
cp "$drive_c/ui.log" "$shots/16-downgrade-refused.log"
log_has FatalErrorDlg && fail "the refused downgrade showed a second dialog after its message"
expect_same_state "$repaired" "after the refused downgrade"

# Removed as Programs and Features removes it. Its entry is named by the product code and says
# it is a Windows Installer product, so its Uninstall runs msiexec /x with that code; its Change
# runs the UninstallString, which opens the maintenance dialog.
entry=$(programs_entry)
product=${entry##*\\}
run reg query "$entry" /reg:64
expect_line "^ +WindowsInstaller +REG_DWORD +0x1$" "the Programs and Features entry"
expect_line "^ +UninstallString +REG_EXPAND_SZ +MsiExec.exe /I$product$" "the Programs and Features entry's Change"
start_setup /X"$product"
finish 17-removal-progress 18-removed "the removal from Programs and Features"
expect_different_texts "$shots/7-finished-text.png" "$shots/18-removed-text.png" "after the removal"
expect_same_state "$fresh" "after the removal from Programs and Features"

# Installed with the dialogs' defaults, removed with the maintenance dialog's Remove.
folder=([x64]='C:\Program Files\QL Silence Filter' [x86]='C:\Program Files (x86)\QL Silence Filter')
start_setup /i 'C:\ql.msi'
wait_for_dialog WelcomeDlg
press Return
finish 19-progress 20-finished "the setup with the dialogs' defaults"
expect_registered_in_folders "after the setup with the dialogs' defaults"
expect_device "not installed" "after the setup with the dialogs' defaults"
open_maintenance 21-maintenance-to-remove
press alt+m
finish 22-remove-progress 23-removed "the removal from the maintenance dialog"
expect_different_texts "$shots/20-finished-text.png" "$shots/23-removed-text.png" "after Remove"
expect_same_state "$fresh" "after Remove in the maintenance dialog"

[ "$failures" -eq 0 ] && echo "MSI dialogs: cancel, folders and capture device chosen, change, repair, refused downgrade, both removals: all checks passed"
exit $((failures > 0))
