#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy at the top of the checkout) over our own sources,
# not Google Test's, with the compile commands of the clang build; each finding is printed once,
# however many files include the header it is in. Exits 1 when there is any finding.
#   $QL_BUILD_DIR-clang  the clang build (build-clang/ by default); configured here when it has
#                        no compile commands yet (configuring is enough, nothing is built)
# Usage: scripts/tidy.sh [SOURCE...]   (default: every source of the build under the checkout)
# QL_JOBS sets how many files are checked at once (default: one per processor).
set -euo pipefail
source "$(dirname "$0")/env.sh"

build=${QL_BUILD_DIR}-clang
database=$build/compile_commands.json
# The tree's source folders, one a line, as the top-level CMakeLists.txt lists its layers.
folders=$build/ql-source-folders.txt
if [ ! -f "$database" ] || [ ! -f "$folders" ]; then
    (cd "$QL_ROOT" && cmake --preset clang -B "$build" >/dev/null)
fi
mapfile -t layers <"$folders"

sources=("$@")
if [ ${#sources[@]} -eq 0 ]; then
    # Every translation unit of the build in one of the tree's source folders, but for the one a
    # test expects clang to refuse.
    mapfile -t sources < <(python3 - "$database" "$QL_ROOT" "${layers[@]}" <<'PY'
import json, os, sys
database, root, layers = sys.argv[1], sys.argv[2], sys.argv[3:]
refused = os.path.join(root, "tests/baseclasses/LockRulesBroken.cpp")
with open(database) as f:
    entries = json.load(f)
files = set()
for entry in entries:
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path != refused and any(path.startswith(os.path.join(root, layer) + os.sep) for layer in layers):
        files.add(path)
print("\n".join(sorted(files)))
PY
    )
fi
[ ${#sources[@]} -gt 0 ] || { echo "no sources found in $database"; exit 1; }

dirs=$(IFS='|'; echo "${layers[*]}")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%s\0' "${sources[@]}" |
    xargs -0 -P "$QL_JOBS" -I{} sh -c \
        'clang-tidy -p "$1" --quiet --header-filter="$2" "$3" >"$4/$(echo "$3" | tr / _).log" 2>&1 || true' \
        sh "$build" "^$QL_ROOT/($dirs)/" {} "$out"

# One block per diagnostic: its "file:line:col: warning|error:" line and the lines under it;
# a block is printed the first time its first line is seen.
cat "$out"/*.log | awk -v checked=${#sources[@]} '
    /^[^ ].*:[0-9]+:[0-9]+: (warning|error): / { keep = !seen[$0]++; if (keep) count++ }
    /^Error while processing / { print; count++; keep = 0; next }
    /^[0-9]+ (warning|error)s? generated\.$/ || /^Suppressed [0-9]+ warnings/ ||
        /^Use -header-filter/ { keep = 0; next }
    keep { print }
    END { printf "clang-tidy: %d finding(s), %d file(s) checked\n", count, checked; exit (count > 0) }
'
