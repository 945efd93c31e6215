#!/usr/bin/env bash
# Fails unless the test suite's emulator runs its programs in the suite's own prefix while the
# environment names another one as the user's, and leaves that other one uncreated.
# Usage: check-test-prefix.sh SUITE_PREFIX EMULATOR [EMULATOR ARGUMENTS...]
set -euo pipefail
expected=${1:?usage: check-test-prefix.sh SUITE_PREFIX EMULATOR...}
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
user=$scratch/user-prefix
# Wine hands its own WINEPREFIX to the program's environment.
seen=$(QL_WINE_PREFIX=$user WINEPREFIX=$user "$@" cmd /c 'echo %WINEPREFIX%' | tr -d '\r')
status=0
[ "$seen" = "$expected" ] || { echo "the program ran in '$seen', not in $expected"; status=1; }
[ ! -e "$user" ] || { echo "the user's prefix $user was created"; status=1; }
[ ! -e "$user.lock" ] || { echo "the user's prefix $user was locked"; status=1; }
[ $status -eq 0 ] && echo "ran in $seen; the user's prefix was not touched"
exit $status
