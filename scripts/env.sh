# Shared by the project's scripts: installs what is missing and prepares the Wine prefix.
# Source it; it defines functions and variables, it runs nothing by itself.

QL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QL_BUILD_DIR=${QL_BUILD_DIR:-$QL_ROOT/build}
export WINEPREFIX=${QL_WINE_PREFIX:-$QL_ROOT/.wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installs, no prompts: the prefix must come up unattended.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
# ALSA's null device, so Wine's audio renderers can be created on a machine without a sound card.
export ALSA_CONFIG_PATH=${ALSA_CONFIG_PATH:-$QL_ROOT/scripts/alsa-null.conf}

ql_packages=(g++-mingw-w64-x86-64-posix wine64 wine cmake googletest make)

ql_install_missing() {
    local missing=()
    for p in "${ql_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

ql_wine() {
    # Debian's /usr/bin/wine is a launcher that complains about a missing 32-bit Wine; the 64-bit
    # loader itself is all we need.
    if [ -x /usr/lib/wine/wine64 ]; then /usr/lib/wine/wine64 "$@"; else wine "$@"; fi
}

ql_ensure_prefix() {
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            echo "creating Wine prefix $WINEPREFIX" >&2
            ql_wine wineboot -i >/dev/null 2>&1
            wineserver -w
        fi
    ) 9>"$WINEPREFIX.lock"
}

# Keeps one wineserver alive for the whole run: without it every Wine start pays for a new server
# (about a second instead of tens of milliseconds). It quits after a minute of idleness.
ql_start_wineserver() {
    wineserver -p60 2>/dev/null || true
}

ql_configure_and_build() {
    cmake -S "$QL_ROOT" -B "$QL_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$QL_ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
    cmake --build "$QL_BUILD_DIR" -j"$(nproc)" "$@"
}

# Builds the given targets, showing the compiler's output only when the build fails.
ql_build_quietly() {
    local build_log status=0
    build_log=$(mktemp)
    ql_configure_and_build --target "$@" >"$build_log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || cat "$build_log"
    rm -f "$build_log"
    return "$status"
}
