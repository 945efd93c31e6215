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
# is watched, and one caught that way is ended (server_lost=1, exit status 125) and run again. The
# flag, not the status, says so: a program may end with 125 by itself.
server_id() {
    local dir
    dir=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || return 0
    stat -c %i "${TMPDIR:-/tmp}/$dir/server-$(stat -c %D "$WINEPREFIX")-$(printf %x \
        "$(stat -c %i "$WINEPREFIX")")/socket" 2>/dev/null
}

# A test case still running after this many seconds hangs: it is ended here, below CTest's bound
# for a case (240 s, QLTesting.cmake), so that its output so far reaches the log (CTest's own
# timeout would end this script and lose it). Never run again: the case's code was running.
case_bound_seconds=${QL_CASE_BOUND_SECONDS:-210}
case_hung=0

run_watched() {
    local server pid ended_at
    server_lost=0
    server=$(server_id)
    ended_at=$((SECONDS + case_bound_seconds))
    ql_wine_for "$@" >"$out" 2>&1 </dev/null &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 0.25
        if [ "$is_test_case" -eq 1 ] && [ "$SECONDS" -ge "$ended_at" ]; then
            pkill -KILL -P "$pid" 2>/dev/null
            kill -KILL "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            case_hung=1
            return 124
        fi
        [ -n "$server" ] || server=$(server_id)
        [ -n "$server" ] && [ "$(server_id)" != "$server" ] || continue
        # A program that ends by itself ends within moments; one left without its server never does.
        sleep 2
        kill -0 "$pid" 2>/dev/null || break
        # $pid is the subshell running the loader: end the loader too.
        pkill -KILL -P "$pid" 2>/dev/null
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        server_lost=1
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

# Whether the program is one case of a test program, started as CTest starts each case: a run of
# it touches nothing but what the case sets up for itself, so it may be made again.
is_test_case=0
[[ " ${*:2} " == *" --gtest_filter="* ]] && is_test_case=1

# Whether the case's own output says it passed: Google Test's closing line of the passed tests,
# and no line of a failed one.
case_passed() {
    grep -aqE '^\[  PASSED  \] ' "$out" && ! grep -aqE '^\[  FAILED  \] ' "$out"
}

# Why Wine itself, not the program, ended a run that is worth running again; nothing when the
# program's own result stands, which is every run the program may have ended itself. A program
# that crashed or printed anything has run, and its run is its result: a crash on a broken stack
# ends a 32-bit or 64-bit program with status 139, as ExitProcess(139) does, so a status alone
# says nothing. What is run again:
# - the wine server ended under the program (run_watched saw it and ended the program);
# - the loader failed to set the process up before any of the program's code ran ("failed to map
#   the shared user data", a page it maps at a fixed address): exit status 1, the loader's line
#   and nothing else printed;
# - the loader died of a segmentation fault (139) while a test case was exiting after its output
#   said it passed, as Wine 8's 32-bit loader does now and then under load; never a program that
#   is not a test case (a tool, an installer), whose first run may have changed what a second
#   one finds.
wine_fault() {
    local rc=$1
    if [ "$server_lost" -eq 1 ]; then
        echo "the wine server ended under the program"
    elif [ "$rc" -eq 139 ] && [ "$is_test_case" -eq 1 ] && case_passed; then
        echo "the Wine loader ended with a segmentation fault after the case passed"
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
    lost=$server_lost
    [ "$lost" -eq 1 ] || { cat "$out" >&2; describe_failure $rc "$1" $started "$server_at_start"; }
    echo "wine-run.sh: $fault; running it again ($attempt)" >&2
    [ "$lost" -eq 0 ] || await_steady_server
    started=$EPOCHREALTIME
    server_at_start=$(server_id)
    run_watched "$@"
    rc=$?
done
show_output $rc
if [ "$case_hung" -eq 1 ]; then
    describe_failure $rc "$1" $started "$server_at_start"
    echo "wine-run.sh: the case was still running after ${case_bound_seconds} s: it hangs, and was ended" >&2
    exit $rc
fi
# A test case's exit code 0 is its pass only with Google Test's own word for it: Wine ends a
# program whose wine server goes away with exit code 0 and no output, and a case cut short so
# must fail, never pass.
if [ $rc -eq 0 ] && [ "$is_test_case" -eq 1 ] && ! case_passed; then
    describe_failure $rc "$1" $started "$server_at_start"
    echo "wine-run.sh: the case ended before Google Test reported it passed: it fails" >&2
    exit 1
fi
[ $rc -eq 0 ] || describe_failure $rc "$1" $started "$server_at_start"
exit $rc
