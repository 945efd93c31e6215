#!/usr/bin/env bash
# The zip's install.cmd and uninstall.cmd run from a prompt that is not elevated, in a fresh
# 64-bit Wine prefix: each stops before its first step with a message saying so and exit code 1,
# and nothing is registered. The prompt is made to look unelevated with a stand-in fltmc ahead of
# the system's on PATH that answers as fltmc answers a user who is not elevated (access denied).
# Usage: scripts-unelevated-in-fresh-prefix.sh ZIP PREFIX_DIR
set -uo pipefail
zip_file=$1 prefix=$2
arch=win64 loader=/usr/lib/wine/wine64 sides=(x64 x86)
[ -x "$loader" ] || { echo "FAIL: no $loader"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fresh-prefix.sh
source "$here/fresh-prefix.sh"
trap cleanup EXIT

make_prefix
drive_c=$prefix/drive_c
mkdir -p "$drive_c/QL" "$drive_c/unelevated"
unzip -q "$zip_file" -d "$drive_c/QL" || { echo "FAIL: unzip"; exit 1; }
# A program, as fltmc is (a batch file called without "call" would end the script): find.exe
# without a search string fails, as fltmc fails for a user who is not elevated.
cp "$drive_c/windows/system32/find.exe" "$drive_c/unelevated/fltmc.exe"

for script in install.cmd uninstall.cmd; do
    printf '@set "PATH=C:\\unelevated;%%PATH%%"\r\n@call "C:\\QL\\%s"\r\n@exit /b %%errorlevel%%\r\n' \
        "$script" >"$drive_c/run-unelevated.cmd"
    run cmd /c 'C:\run-unelevated.cmd'
    expect_rc 1 "$script from a prompt that is not elevated"
    expect_line "^$script needs an elevated command prompt: nothing was changed\\." "$script unelevated"
    expect_no_line 'registered|unregistered|qldevice' "$script unelevated takes no step"
    for side in "${sides[@]}"; do
        query_key "$side" "CLSID\\$clsid"
        [ "$rc" -ne 0 ] || fail "$script unelevated: the class key is in the $side view"
    done
done

[ "$failures" -eq 0 ] && echo "install.cmd and uninstall.cmd unelevated: all checks passed"
exit $((failures > 0))
