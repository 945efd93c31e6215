#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's prefix; CMake and CTest use it as the
# emulator for every test executable.
source "$(dirname "$0")/env.sh"
ql_ensure_prefix
ql_wine "$@"
