#!/usr/bin/env bash
# Builds the benchmarks and runs them under Wine in the project's prefix ($QL_WINE_PREFIX).
# They switch the log on for a child process through HKLM\Software\Orvex Corporation\Orvex Qelo
# and serve the log pipe themselves; the registry is put back as it was when they end.
set -euo pipefail
source "$(dirname "$0")/env.sh"
ql_install_missing
ql_ensure_prefix
ql_start_wineserver
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
ql_configure_and_build --target bench >"$build_log" 2>&1 || {
    cat "$build_log"
    exit 1
}
exec "$QL_ROOT/scripts/wine-run.sh" "$QL_BUILD_DIR/bench/bench.exe" "$@"
