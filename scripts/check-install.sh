#!/usr/bin/env bash
# Stages a build directory with `cmake --install` (all of its default components, or the one
# named) into a fresh folder and checks that the folder then holds exactly the given files, each a
# copy of the built (or source) file named beside it.
# Usage: scripts/check-install.sh BUILD_DIR STAGE_DIR [--component NAME] STAGED=BUILT...
#   STAGED  a path relative to the staging folder; BUILT  the file the build made
set -euo pipefail
build=$1 stage=$2
shift 2
component=()
if [ "${1:-}" = --component ]; then
    component=(--component "${2:?check-install.sh: --component needs a name}")
    shift 2
fi

rm -rf "$stage"
cmake --install "$build" "${component[@]}" --prefix "$stage" >/dev/null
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
