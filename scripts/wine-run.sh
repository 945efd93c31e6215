#!/usr/bin/env bash
# Runs one Windows program under Wine, with the loader of the program's bitness.
#   wine-run.sh [--prefix DIR [--holder HOLDER] [--listing-prefix DIR]] PROGRAM [ARGUMENTS...]
#   wine-run.sh [--prefix DIR] --up [HOLDER]
#       prepares the prefix, its server and Wine's desktop for a run of many programs at once,
#       and leaves HOLDER (the suite's desktop holder program) running in the background
# --holder: when this run starts the prefix's server, it brings the desktop and HOLDER up at
# once, as --up does (see ql_start_wineserver); the test suite's emulator names its holder, so
# that they are up from the first program on, be it the build listing a test program's cases or
# a case of a cold `ctest -j N`.
# Without --prefix it uses the user's prefix ($QL_WINE_PREFIX, .wineprefix/ by default), as
# scripts/demo.sh and scripts/bench.sh do. The test suite's emulator names the build directory's
# own prefix with --prefix, so the suite never touches the user's. --listing-prefix names the
# prefix in which a listing of a test program's cases (--gtest_list_tests) runs instead: a
# listing touches no state of a prefix, and the build lists every program as it links it, so
# listing in the prefix the other programs are listed in spares the build the creation of a
# second prefix (the suite's fixture creates it, beside the other cases).
source "$(dirname "$0")/env.sh"
if [ "${1:-}" = --prefix ]; then
    export WINEPREFIX=${2:?wine-run.sh: --prefix needs a directory}
    shift 2
fi
holder=""
if [ "${1:-}" = --holder ]; then
    holder=${2:?wine-run.sh: --holder needs a program}
    shift 2
fi
if [ "${1:-}" = --listing-prefix ]; then
    listing_prefix=${2:?wine-run.sh: --listing-prefix needs a directory}
    shift 2
    [[ " $* " == *" --gtest_list_tests "* ]] && export WINEPREFIX=$listing_prefix
fi
ql_ensure_prefix
if [ "${1:-}" = --up ]; then
    # Wine starts its desktop when a program first needs it and ends it soon after its last
    # user; programs started in parallel while it comes or goes can hang. Bring it up now, from
    # one program, and let the holder stay on it for the run (a second holder leaves at once).
    ql_start_wineserver "${2:-}"
    ql_hold_desktop "${2:-}"
    exit 0
fi
ql_start_wineserver "$holder"

# Wine's helper processes (services, device drivers) outlive the program and would inherit our
# standard output; CTest reads that pipe to its end and would wait for them. The output goes
# through a file instead.
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Wine 8 leaves a program hanging for good when the wine server it is attached to ends under it:
# every thread then waits on a reply pipe that the program itself holds open. Seen with cases that
# start in the first seconds of a parallel run, while the prefix's server is replaced. The program
# is watched, and one caught that way is ended and run again, once.
server_id() {
    local dir
    dir=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || return 0
    stat -c %i "${TMPDIR:-/tmp}/$dir/server-$(stat -c %D "$WINEPREFIX")-$(printf %x \
        "$(stat -c %i "$WINEPREFIX")")/socket" 2>/dev/null
}

run_watched() {
    local server pid
    server=$(server_id)
    ql_wine_for "$@" >"$out" 2>&1 </dev/null &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 0.25
        [ -n "$server" ] || server=$(server_id)
        [ -n "$server" ] && [ "$(server_id)" != "$server" ] || continue
        # A program that ends by itself ends within moments; one left without its server never does.
        sleep 2
        kill -0 "$pid" 2>/dev/null || break
        # $pid is the subshell running the loader: end the loader too.
        pkill -KILL -P "$pid" 2>/dev/null
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        return 125
    done
    wait "$pid"
}

# Waits until one server has served the prefix for two seconds (bounded).
await_steady_server() {
    local last="" steady=0
    for _ in $(seq 1 40); do
        ql_start_wineserver
        local now
        now=$(server_id)
        if [ -n "$now" ] && [ "$now" = "$last" ]; then
            steady=$((steady + 1))
            [ $steady -ge 4 ] && return 0
        else
            steady=0
        fi
        last=$now
        sleep 0.5
    done
}

# The program's output. Wine's debug lines of the loader's channels (env.sh) are left out when the
# program succeeds: there they are noise, and a caller may read the output (test discovery does).
show_output() {
    if [ "$1" -eq 0 ] && [ "$WINEDEBUG" = "$QL_WINEDEBUG_LOADER" ] &&
        grep -aqE "$QL_WINEDEBUG_LINE" "$out"; then
        grep -avE "$QL_WINEDEBUG_LINE" "$out"
    else
        cat "$out"
    fi
}

# Says how a program that failed ended, so that a failure with no output of its own still says
# why. The shell sees the low 8 bits of a Windows exit code (0x35 of 0xC0000135, a DLL not found);
# above 128 it may also be a signal that ended the loader.
describe_failure() {
    local rc=$1 program=$2 started=$3 server_before=$4 server_after what
    server_after=$(server_id)
    what="exit status $rc ($(printf 0x%02X "$rc"))"
    [ "$rc" -gt 128 ] && what+=", or signal $((rc - 128)) ($(kill -l $((rc - 128)) 2>/dev/null))"
    echo "wine-run.sh: ${program##*/} ended with $what after" \
        "$(awk -v from="$started" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.2f", to - from }') s" \
        "$([ -s "$out" ] || echo "and printed nothing ")(WINEDEBUG=$WINEDEBUG)" >&2
    if [ -z "$server_after" ]; then
        echo "wine-run.sh: no wine server serves the prefix $WINEPREFIX now" >&2
    elif [ "$server_after" != "$server_before" ]; then
        echo "wine-run.sh: the prefix's wine server was replaced while the program ran" \
            "(socket $server_before, now $server_after)" >&2
    fi
}

# Why Wine itself, not the program, ended a run that is worth running again; nothing when the
# program's own result stands. Two faults of Wine 8 seen under load: the loader fails to set the
# process up, before any of the program's code runs ("failed to map the shared user data", a page
# it maps at a fixed address; exit status 1 and nothing else printed), and the loader dies of a
# segmentation fault of its own (a fault in the program's code is a Windows exception that ends
# it with its code instead, 0x05 for an access violation), seen while 32-bit programs exit.
wine_fault() {
    local rc=$1
    if [ "$rc" -eq 125 ]; then
        echo "the wine server ended under the program"
    elif [ "$rc" -eq 139 ]; then
        echo "the Wine loader ended with a segmentation fault"
    elif [ "$rc" -eq 1 ] && [ "$WINEDEBUG" = "$QL_WINEDEBUG_LOADER" ] &&
        grep -aqE "$QL_WINEDEBUG_LINE.*failed to map the shared user data" "$out" &&
        ! grep -aqvE "$QL_WINEDEBUG_LINE" "$out"; then
        echo "the Wine loader failed to set the process up"
    fi
}

started=$EPOCHREALTIME
server_at_start=$(server_id)
run_watched "$@"
rc=$?
for attempt in 2 3; do
    fault=$(wine_fault $rc)
    [ -n "$fault" ] || break
    # The failed run's output stays in the log, apart from the program's standard output.
    [ $rc -eq 125 ] || { cat "$out" >&2; describe_failure $rc "$1" $started "$server_at_start"; }
    echo "wine-run.sh: $fault; running it again ($attempt)" >&2
    [ $rc -ne 125 ] || await_steady_server
    started=$EPOCHREALTIME
    server_at_start=$(server_id)
    run_watched "$@"
    rc=$?
done
show_output $rc
[ $rc -eq 0 ] || describe_failure $rc "$1" $started "$server_at_start"
exit $rc
