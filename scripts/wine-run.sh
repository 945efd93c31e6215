#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's prefix; CMake and CTest use it as the
# emulator for every test executable.
source "$(dirname "$0")/env.sh"
ql_ensure_prefix
# Wine's helper processes (services, device drivers) outlive the program and would inherit our
# standard output; CTest reads that pipe to its end and would wait for them. The output goes
# through a file instead.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
ql_wine "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
exit $rc
