# Shared by the package tests that install into a Wine prefix of their own: the checks, running a
# Windows program with its output caught, and making the prefix. Source it after setting
# prefix (the prefix folder), arch (win64 or win32) and loader (the Wine loader to run with).

clsid='{19E8E555-8374-4DC9-8FED-87C30AA74A52}'
# The property page's class, which the DLL registers beside the filter's.
page_clsid='{E4A88FFB-24EC-4AD9-AADE-CF6FC70B8E9C}'
legacy_filters='{083863F1-70DE-11D0-BD40-00A0C911CE86}'
capture_devices='{33D9A762-90C8-11D0-BD43-00A0C911CE86}'

failures=0
fail() {
    echo "FAIL: $*"
    [ -z "$wine_messages" ] || echo "  Wine's messages on the last program run ($last_run):"$'\n'"$wine_messages"
    failures=$((failures + 1))
}

# The debug channels of the loader and the pattern of their lines (QL_WINEDEBUG_*).
# shellcheck source=../../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"
export WINEPREFIX=$prefix WINEDEBUG=$QL_WINEDEBUG_LOADER WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=$arch

cleanup() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    rm -rf -- "$prefix"
}

# Runs a Windows program; its exit code in $rc, its output (CR removed) in $out, and Wine's own
# messages of the loader's channels, which are no part of what the program says, in
# $wine_messages. The output goes through a file: Wine's helper processes outlive the program and
# would hold a pipe open.
# A start that Wine's loader failed before any of the program's code ran is made again (up to
# three runs, as the test emulator does; see scripts/wine-run.sh): exit code 1, the loader's
# "failed to map the shared user data" and nothing printed by the program; or a program named
# without a path that Wine's start program could not start (its "ShellExecuteEx failed: ..." and
# nothing else). Any other end is the
# program's result, a segmentation fault (139) too: the programs run here install, register and
# remove, and a crash of theirs is a fault to report, never one to run again over what its first
# run changed. It says so on stderr: a caller may be capturing what the program printed.
wine_messages='' last_run=''
start_failed=$'^(Application could not be started, or no application associated with the specified file\.\n)?ShellExecuteEx failed: [^\n]*$'
run() {
    local attempt
    for attempt in 1 2 3; do
        "$loader" "$@" >"$prefix.out" 2>&1 </dev/null
        rc=$?
        last_run="$*"
        out=$(tr -d '\r' <"$prefix.out" | grep -avE "$QL_WINEDEBUG_LINE")
        wine_messages=$(tr -d '\r' <"$prefix.out" | grep -aE "$QL_WINEDEBUG_LINE")
        rm -f "$prefix.out"
        if [ "$rc" -eq 1 ] && [ -z "$out" ] && grep -q "failed to map the shared user data" <<<"$wine_messages"; then
            echo "note: the Wine loader failed to set up $1; running it again" >&2
        elif [ "$rc" -ne 0 ] && [[ "$1" != *[\\/]* ]] && [[ "$out" =~ $start_failed ]]; then
            # A program named without a path (reg, msiexec, cmd) is found and started by Wine's
            # start program; under load that start has failed with these lines, before the
            # program ran.
            echo "note: Wine could not start $1 ($out); running it again" >&2
        else
            return
        fi
    done
}
# A program's exit code reaches the shell as its low 8 bits (msiexec's 1603 as 67; 0x35 of a
# loader status 0xC0000135).
expect_rc() {  # expect_rc <code|nonzero> <what>
    local got
    got="exit code $rc ($(printf 0x%02X "$rc"))"
    if [ "$1" = nonzero ]; then
        [ "$rc" -ne 0 ] || fail "$2: exit code 0, expected non-zero. Output:"$'\n'"$out"
    else
        [ "$rc" -eq $(($1 & 255)) ] || fail "$2: $got, expected $1 (low 8 bits $(($1 & 255))). Output:"$'\n'"${out:-(none)}"
    fi
}
expect_line() {  # expect_line <pattern> <what>
    grep -qE -- "$1" <<<"$out" || fail "$2: no line matching \"$1\" in:"$'\n'"$out"
}
expect_line_starting() {  # expect_line_starting <text> <what>
    local line
    while IFS= read -r line; do
        [[ $line == "$1"* ]] && return 0
    done <<<"$out"
    fail "$2: no line starting with \"$1\" in:"$'\n'"$out"
}
expect_no_line() {
    grep -qE -- "$1" <<<"$out" && fail "$2: unexpected line matching \"$1\" in:"$'\n'"$out"
}
# What a Windows user reads never speaks of the platform the tests run on.
expect_no_platform_words() {  # expect_no_platform_words <what>
    expect_no_line '[Ww]ine|[Ll]inux' "$1"
}

# The registry view of a side: on a 32-bit Windows there is only one.
view_switch() {
    [ "$arch" = win32 ] && return
    [ "$1" = x64 ] && echo /reg:64 || echo /reg:32
}
query_key() {  # query_key <side> <key below HKCR>
    # shellcheck disable=SC2046
    run reg query "HKCR\\$2" $(view_switch "$1")
}
expect_no_class_keys() {  # expect_no_class_keys <side> <when>
    query_key "$1" "CLSID\\$clsid"
    [ "$rc" -ne 0 ] || fail "$2: the class key is left in the $1 view:"$'\n'"$out"
    query_key "$1" "CLSID\\$page_clsid"
    [ "$rc" -ne 0 ] || fail "$2: the property page's class key is left in the $1 view:"$'\n'"$out"
    query_key "$1" "CLSID\\$legacy_filters\\Instance\\$clsid"
    [ "$rc" -ne 0 ] || fail "$2: the filter category entry is left in the $1 view:"$'\n'"$out"
}
# Makes the prefix afresh and keeps one server up for the rest of the run, ended by cleanup.
# A Windows session has its desktop from the start; Wine starts its own on demand and ends it
# soon after its last user, and a program started while it comes or goes can fail. With
# QL_DESKTOP_HOLDER (the suite's holder program, of the prefix's bitness) the desktop stays up
# for the run: the holder leaves once the prefix is idle, and cleanup ends it.
# A prefix whose creation failed is made again, up to three times: wineboot is Wine's own
# program, and none of ours has run yet (seen failing within a second under load).
make_prefix() {
    echo "creating $arch prefix $prefix"
    local attempt boot_log
    boot_log=$(mktemp)
    for attempt in 1 2 3; do
        rm -rf -- "$prefix"
        "$loader" wineboot -i >"$boot_log" 2>&1 </dev/null && break
        wineserver -k 2>/dev/null
        wineserver -w 2>/dev/null
        if [ "$attempt" -eq 3 ]; then
            cat "$boot_log"
            rm -f "$boot_log"
            echo "FAIL: wineboot failed"
            exit 1
        fi
        echo "note: wineboot failed to create $prefix; creating it again" >&2
        sleep 1
    done
    rm -f "$boot_log"
    wineserver -w
    wineserver -p60
    if [ -n "${QL_DESKTOP_HOLDER:-}" ]; then
        setsid "$loader" "$QL_DESKTOP_HOLDER" >/dev/null 2>&1 </dev/null &
    fi
}
