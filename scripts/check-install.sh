#!/usr/bin/env bash
# Stages a build directory with `cmake --install` into a fresh folder and checks that the folder
# then holds exactly the given files, each a copy of the built file named beside it.
# Usage: scripts/check-install.sh BUILD_DIR STAGE_DIR STAGED=BUILT...
#   STAGED  a path relative to the staging folder; BUILT  the file the build made
set -euo pipefail
build=$1 stage=$2
shift 2

rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
expected=$(printf '%s\n' "${@%%=*}" | LC_ALL=C sort)
staged=$(cd "$stage" && find . -mindepth 1 ! -type d -printf '%P\n' | LC_ALL=C sort)
if [ "$staged" != "$expected" ]; then
    echo "cmake --install staged:"
    printf '%s\n' "$staged" | sed 's/^/  /'
    echo "expected:"
    printf '%s\n' "$expected" | sed 's/^/  /'
    exit 1
fi
for pair in "$@"; do
    cmp -s "${pair#*=}" "$stage/${pair%%=*}" || { echo "${pair%%=*} is not ${pair#*=}"; exit 1; }
done
echo "cmake --install staged: ${expected//$'\n'/ }"
