#!/usr/bin/env bash
# Installs what is missing, builds both bitnesses (and the clang build, when its toolchain file is
# there), then runs the whole suite for x64 and for x86, each case in parallel under Wine, each
# build directory in a Wine prefix of its own (<build dir>/wineprefix; the user's prefix is left
# alone). Exits non-zero when any step fails. Each build is configured, and each suite run, from
# its preset in CMakePresets.json, in the directory below instead of the preset's own:
#   $QL_BUILD_DIR        x64, GCC (build/ by default; the preset x64)
#   $QL_BUILD_DIR-x86    x86, GCC (the preset x86)
#   $QL_BUILD_DIR-clang  x64, clang (the preset clang): built for its warnings and thread-safety
#                        analysis, not run
# Usage: scripts/test.sh [ctest arguments...], given to both runs (for example -R Silence).
# QL_JOBS sets the parallel jobs of builds and runs (default: one per processor).
set -uo pipefail
source "$(dirname "$0")/env.sh"
set -e
ql_install_missing
set +e

x64_dir=$(realpath -m "$QL_BUILD_DIR")
x86_dir=$x64_dir-x86
clang_dir=$x64_dir-clang
clang_toolchain=$QL_ROOT/cmake/clang-mingw-w64-x86_64.cmake
declare -A preset=([$x64_dir]=x64 [$x86_dir]=x86)
failed=()

step() {
    local name=$1
    shift
    echo "== $name"
    "$@" && return 0
    failed+=("$name")
    echo "== $name: FAILED"
    return 1
}

# The x86 build comes first: the x64 build's side-by-side and package tests use its binaries.
suites=()
step "build x86 ($x86_dir)" ql_configure_and_build --preset x86 --dir "$x86_dir" &&
    suites+=("$x86_dir")
step "build x64 ($x64_dir)" ql_configure_and_build --preset x64 --dir "$x64_dir" \
    -DQL_X86_BUILD_DIR="$x86_dir" && suites=("$x64_dir" "${suites[@]}")
if [ -f "$clang_toolchain" ]; then
    step "build x64 with clang ($clang_dir)" ql_configure_and_build --preset clang --dir "$clang_dir"
fi

# The suite's first cases bring its prefixes, servers and desktops up (the suite's own and the
# log's, see cmake/QLTesting.cmake); doing it here as well, both at once, starts the servers
# outside CTest, which made the parallel runs steadier.
bring_up() {
    "$QL_ROOT/scripts/wine-run.sh" --prefix "$1" --up "$2/tests/ql_wine_desktop_holder.exe"
}
run_suite() {
    bring_up "$1/wineprefix" "$1" &
    local suite_prefix=$! log_prefix_status=0
    bring_up "$1/wineprefix-log" "$1" || log_prefix_status=$?
    wait $suite_prefix && [ $log_prefix_status -eq 0 ] || return 1
    (cd "$QL_ROOT" && ctest --preset "${preset[$1]}" --test-dir "$1" -j"$QL_JOBS" "${@:2}")
}
# A suite whose build failed is not run: its binaries would be stale.
for dir in "${suites[@]}"; do
    step "tests in $dir" run_suite "$dir" "$@"
done

if [ ${#failed[@]} -gt 0 ]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "all builds and both suites passed"
