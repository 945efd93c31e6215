#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under Wine.
# Usage: scripts/test.sh [ctest arguments...]
set -euo pipefail
source "$(dirname "$0")/env.sh"
ql_install_missing
ql_ensure_prefix
ql_configure_and_build
ql_start_wineserver
cd "$QL_BUILD_DIR"
ctest --output-on-failure --timeout 300 "$@"
