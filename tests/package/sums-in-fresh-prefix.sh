#!/usr/bin/env bash
# Both zips' checksum lists (SHA256SUMS, SHA256SUMS-debug) as a Windows user checks them, in a
# fresh 64-bit Wine prefix: the zips unpacked, then the whole-list check README.txt gives, run by
# cmd in the list's folder. When the prefix's PowerShell is only a stand-in that prints nothing,
# the list is read the way README.txt's cmd loop reads it instead (for /f, two tokens a line):
# every line must name a file that cmd finds by its path as written, and the sum on that line
# must be the file's (compared here, as the prefix's certutil computes none). A list with
# backslashes or with names cmd cannot find fails either way.
# Usage: sums-in-fresh-prefix.sh DIST_DIR VERSION PREFIX_DIR
set -uo pipefail
dist=$1 version=$2 prefix=$3
arch=win64 loader=/usr/lib/wine/wine64
[ -x "$loader" ] || { echo "FAIL: no $loader"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fresh-prefix.sh
source "$here/fresh-prefix.sh"
trap cleanup EXIT

make_prefix
drive_c=$prefix/drive_c
declare -A zips=([SHA256SUMS]=$dist/QLSilenceFilter-$version-windows.zip
    [SHA256SUMS-debug]=$dist/QLSilenceFilter-$version-windows-debug.zip)

# README.txt's own line, as the zip's README.txt gives it for SHA256SUMS.
readme_line() {  # readme_line <list>
    unzip -p "${zips[SHA256SUMS]}" README.txt | tr -d '\r' |
        sed -n 's/^ *\(powershell -NoProfile -Command "$bad = 0; foreach .*\)$/\1/p' | sed "s/SHA256SUMS/$1/g"
}
# cmd's reading of the list, as README.txt's loop reads it: each line's two tokens, and whether
# the file they name is there. The folder and the list are written into the script, and the two
# cases are two loops: this cmd's for /f takes no script argument as its file, and no if/else
# block as its command.
read_sums_script() {  # read_sums_script <list>
    printf '@echo off\r\ncd /d "C:\\unpacked-%s"\r\n' "$1"
    printf 'for /f "tokens=1,2" %%%%S in (%s) do if exist %%%%T echo %%%%S %%%%T\r\n' "$1"
    printf 'for /f "tokens=1,2" %%%%S in (%s) do if not exist %%%%T echo MISSING %%%%T\r\n' "$1"
}

for list in SHA256SUMS SHA256SUMS-debug; do
    folder=$drive_c/unpacked-$list
    rm -rf "$folder"
    unzip -q "${zips[$list]}" -d "$folder" || { fail "cannot unzip ${zips[$list]}"; continue; }
    line=$(readme_line "$list")
    [ -n "$line" ] || { fail "README.txt gives no whole-list check"; continue; }
    # As typed at a prompt in the list's folder: a script holding the line as it is.
    printf '@echo off\r\ncd /d "C:\\unpacked-%s"\r\n%s\r\n' "$list" "$line" >"$drive_c/check-$list.cmd"
    run cmd /c "C:\\check-$list.cmd"
    ps_rc=$rc ps_out=$out
    files=$(tr -d '\r' <"$folder/$list" | wc -l)
    if grep -q '^OK  ' <<<"$ps_out"; then
        # A PowerShell that runs it: every file OK, none FAILED, exit code 0.
        [ "$ps_rc" -eq 0 ] || fail "$list: README.txt's check exits with $ps_rc:"$'\n'"$ps_out"
        [ "$(grep -c '^OK  ' <<<"$ps_out")" -eq "$files" ] ||
            fail "$list: README.txt's check says OK for fewer than its $files files:"$'\n'"$ps_out"
        echo "$list: README.txt's PowerShell check: $files files OK"
        continue
    fi
    echo "$list: the prefix's PowerShell printed nothing for README.txt's check; reading the list with cmd"
    read_sums_script "$list" >"$drive_c/read-$list.cmd"
    run cmd /c "C:\\read-$list.cmd"
    expect_rc 0 "cmd reading $list"
    if [ "$(grep -c . <<<"$out")" -ne "$files" ]; then
        fail "$list: cmd read $(grep -c . <<<"$out") lines of its $files:"$'\n'"$out"
        continue
    fi
    while read -r sum file; do
        if [ "$sum" = MISSING ]; then
            fail "$list: cmd finds no file $file"
        elif [ "$(sha256sum <"$folder/$file" | cut -d' ' -f1)" != "$sum" ]; then
            fail "$list: the sum of $file is not the file's"
        fi
    done <<<"$out"
    echo "$list: cmd read $files lines, each naming a file it finds, each sum the file's"
done

[ "$failures" -eq 0 ] && echo "checksum lists as Windows reads them: all checks passed"
exit $((failures > 0))
