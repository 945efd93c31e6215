#!/usr/bin/env bash
# Builds the benchmarks and runs them under Wine in the project's prefix ($QL_WINE_PREFIX).
# They switch the log on for a child process through HKLM\Software\Orvex Corporation\Orvex Qelo
# and serve the log pipe themselves; the registry is put back as it was when they end.
#   bench.sh [--pacing | --floor N [S] | --first-filter [--choose-wait-first]]
#   bench.sh --scale [N...]   threads, memory, CPU per stream from the kernel, beside the floor
#   bench.sh --contention     the pacing rows on two busy processors, priority lever on and off
set -euo pipefail
source "$(dirname "$0")/env.sh"
ql_install_missing
ql_ensure_prefix
ql_start_wineserver
ql_build_quietly bench
source "$QL_ROOT/scripts/bench-modes.sh"
case "${1:-}" in
    --scale) shift; ql_bench_scale "$@"; exit ;;
    --contention) ql_bench_contention; exit ;;
esac
exec "$QL_ROOT/scripts/wine-run.sh" "$QL_BUILD_DIR/bench/bench.exe" "$@"
