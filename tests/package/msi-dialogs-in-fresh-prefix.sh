#!/usr/bin/env bash
# The Windows Installer package as a person runs it, on a display of its own (Xvfb) in a fresh
# 64-bit Wine prefix: opened as a double-click opens it (msiexec /i, full UI), cancelled at the
# welcome dialog (nothing installed); opened again, the capture device chosen with its check box
# and installed, through the progress dialog to the finish dialog; then removed the way Programs and
# Features removes it (its UninstallString), through progress to finish. Each dialog is driven by
# its keys and kept as a screenshot in SCREENSHOT_DIR, which the output names.
# Usage: msi-dialogs-in-fresh-prefix.sh MSI PREFIX_DIR SCREENSHOT_DIR
set -uo pipefail
msi_file=$1 prefix=$2 shots=$3
arch=win64 loader=/usr/lib/wine/wine64 sides=(x64 x86)
[ -x "$loader" ] || { echo "FAIL: no $loader"; exit 1; }
for tool in Xvfb xdotool import; do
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
# the dialog before, which may stay a moment longer.
wait_for_dialog() {  # wait_for_dialog <dialog>
    local i window started
    for i in $(seq 600); do
        started=0
        log_has "$1" && started=1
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

make_prefix
drive_c=$prefix/drive_c
cp "$msi_file" "$drive_c/ql.msi" || { echo "FAIL: copy"; exit 1; }
fresh=$(snapshot)

# Cancelled at the welcome: the setup says so, and nothing is installed.
start_setup /i 'C:\ql.msi'
wait_for_dialog WelcomeDlg && shot 1-welcome
press Escape
wait_for_dialog UserExitDlg && shot 2-cancelled
press Return
wait_setup_exit 1602 "the setup cancelled at the welcome (ERROR_INSTALL_USEREXIT)"
expect_same_state "$fresh" "after the cancelled setup"

# Installed with the capture device chosen in the welcome dialog.
start_setup /i 'C:\ql.msi'
wait_for_dialog WelcomeDlg
press space  # the check box has the focus first
sleep 0.5
shot 3-capture-device-chosen
press Return
# The progress dialog, while the install runs (it may be over before a screenshot is taken).
for _ in $(seq 600); do
    log_has ExitDlg && break
    window=$(dialogs | grep -vxF "$shown" | head -n1)
    if log_has ProgressDlg && [ -n "$window" ]; then
        shown=$window seen+="$window "
        shot 4-progress
        break
    fi
    setup_running || break
    sleep 0.1
done
wait_for_dialog ExitDlg && shot 5-finished
press Return
wait_setup_exit 0 "the setup run from its dialogs"
log_has ProgressDlg || fail "the setup showed no progress dialog"
expect_entry "$(msiinfo export "$msi_file" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')" \
    "after the setup run from its dialogs"
expect_device "installed" "after choosing the capture device in the welcome dialog"
expect_registered_in_folders "after the setup run from its dialogs"

# Removed as Programs and Features removes it: its uninstall command, with the dialogs.
run reg query "$uninstall_key" /s /reg:64
uninstall_command=$(awk '/^HKEY_/ {key = $0} /DisplayName +REG_SZ +QL Silence Filter$/ {found = key}
    END {print found}' <<<"$out")
run reg query "$uninstall_command" /v UninstallString /reg:64
product=$(sed -n 's/.*UninstallString *REG_EXPAND_SZ *MsiExec.exe \/X\({[-0-9A-F]*}\)$/\1/p' <<<"$out")
[ -n "$product" ] || fail "no MsiExec.exe /X{product} uninstall command:"$'\n'"$out"
start_setup /X"$product"
wait_for_dialog ExitDlg && shot 6-removed
press Return
wait_setup_exit 0 "the removal from Programs and Features"
log_has ProgressDlg || fail "the removal showed no progress dialog"
expect_same_state "$fresh" "after the removal from Programs and Features"

[ "$failures" -eq 0 ] && echo "MSI dialogs: cancel, install with the capture device, removal: all checks passed"
exit $((failures > 0))
