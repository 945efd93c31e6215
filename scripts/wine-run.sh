#!/usr/bin/env bash
# Runs one Windows program under Wine, with the loader of the program's bitness.
#   wine-run.sh [--prefix DIR] PROGRAM [ARGUMENTS...]
#   wine-run.sh [--prefix DIR] --up [HOLDER]
#       prepares the prefix, its server and Wine's desktop for a run of many programs at once,
#       and leaves HOLDER (the suite's desktop holder program) running in the background
# Without --prefix it uses the user's prefix ($QL_WINE_PREFIX, .wineprefix/ by default), as
# scripts/demo.sh and scripts/bench.sh do. The test suite's emulator names the build directory's
# own prefix with --prefix, so the suite never touches the user's.
source "$(dirname "$0")/env.sh"
if [ "${1:-}" = --prefix ]; then
    export WINEPREFIX=${2:?wine-run.sh: --prefix needs a directory}
    shift 2
fi
ql_ensure_prefix
ql_start_wineserver
if [ "${1:-}" = --up ]; then
    # Wine starts its desktop when a program first needs it and ends it soon after its last
    # user; programs started in parallel while it comes or goes can hang. Bring it up now, from
    # one program, and let the holder stay on it for the run.
    ql_wine rundll32 user32.dll,GetDesktopWindow >/dev/null 2>&1 </dev/null
    if [ -n "${2:-}" ]; then
        # env.sh names the user's prefix; the holder runs in this one.
        setsid bash -c 'source "$0" && export WINEPREFIX=$1 && ql_wine_for "$2"' \
            "$(dirname "$0")/env.sh" "$WINEPREFIX" "$2" >/dev/null 2>&1 </dev/null &
    fi
    exit 0
fi

# Wine's helper processes (services, device drivers) outlive the program and would inherit our
# standard output; CTest reads that pipe to its end and would wait for them. The output goes
# through a file instead.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
ql_wine_for "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
exit $rc
