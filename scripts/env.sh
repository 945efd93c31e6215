# Shared by the project's scripts: installs what is missing and prepares a Wine prefix and its
# server. Source it; it defines functions and variables, it runs nothing by itself.
#
# Two kinds of prefix: the user's ($QL_WINE_PREFIX, by default .wineprefix/ in the checkout),
# which scripts/demo.sh, scripts/bench.sh and docs/using.md's by-hand commands use; and the test
# suite's own, inside each build directory, which the suite's emulator (wine-run.sh --prefix)
# names. The functions below work on whichever $WINEPREFIX holds.

QL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QL_BUILD_DIR=${QL_BUILD_DIR:-$QL_ROOT/build}
export WINEPREFIX=${QL_WINE_PREFIX:-$QL_ROOT/.wineprefix}
# Wine's debug channels stay off, except the errors of the parts that load and start a program and
# keep it attached to its server (its DLLs, faults, memory, the server connection): those are what
# is left to say why a program ended before it printed anything. They are silent in a sound run.
QL_WINEDEBUG_LOADER=-all,err+module,err+process,err+seh,err+virtual,err+server,err+thread,err+sync
export WINEDEBUG=${WINEDEBUG:-$QL_WINEDEBUG_LOADER}
# One line of Wine's debug output: thread (and with +pid, process) in hex, class, channel. The
# lines a new process writes before its first thread is set up have no thread.
QL_WINEDEBUG_LINE='^([0-9a-f]{4,}:)*(err|warn|fixme|trace):[A-Za-z0-9_]+:'
# No Mono or Gecko installs, no prompts: the prefix must come up unattended.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
# ALSA's null device, so Wine's audio renderers can be created on a machine without a sound card.
export ALSA_CONFIG_PATH=${ALSA_CONFIG_PATH:-$QL_ROOT/scripts/alsa-null.conf}
# Parallel jobs for builds and test runs: one per processor unless QL_JOBS says otherwise.
QL_JOBS=${QL_JOBS:-$(nproc)}

# Both bitnesses of compiler and Wine, the clang toolchain, CMake, Google Test's sources, sox
# (which reads back the probe's WAV files in the tests), the installer tools, Xvfb, ImageMagick and
# xdotool (the property page's window test), and python3 for scripts/tidy.sh's reading of the
# compile database.
ql_packages=(
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    wine64 wine wine32:i386
    clang lld
    cmake googletest make
    sox
    # The Windows Installer package (wixl) and its table tools (msiinfo, msibuild); its signing
    # (osslsigncode, with a test certificate made by openssl); its dialogs on a display of their
    # own, driven and photographed (Xvfb, xdotool, ImageMagick's import), as is the settings page.
    wixl msitools osslsigncode openssl xvfb xdotool imagemagick
    python3
)

ql_sudo() {
    if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

# Installs those of the given packages (by default ql_packages) that are missing.
ql_install_missing() {
    local missing=() wanted=("$@") p
    [ $# -gt 0 ] || wanted=("${ql_packages[@]}")
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    # wine32 comes from the i386 side of the archive.
    if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "adding the i386 architecture (for wine32)"
        ql_sudo dpkg --add-architecture i386
    fi
    echo "installing: ${missing[*]}"
    ql_sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive ql_sudo apt-get install -y -qq "${missing[@]}"
}

ql_have_wine32() { [ -x /usr/lib/wine/wine ]; }

ql_wine() {
    # Debian's /usr/bin/wine is a launcher that picks the 32-bit loader once wine32 is installed;
    # the 64-bit loader itself runs 64-bit programs and Wine's own tools.
    if [ -x /usr/lib/wine/wine64 ]; then /usr/lib/wine/wine64 "$@"; else wine "$@"; fi
}

# The loader for one program: the 32-bit one for a 32-bit PE file (machine 0x14c in its COFF
# header), else the 64-bit one (64-bit files and Wine's built-in programs named without a path).
ql_wine_for() {
    local program=$1 offset machine
    if [ -f "$program" ] && ql_have_wine32; then
        offset=$(od -An -t u4 -j 60 -N 4 "$program" 2>/dev/null | tr -d ' ')
        if [ -n "$offset" ]; then
            machine=$(od -An -t x2 -j $((offset + 4)) -N 2 "$program" 2>/dev/null | tr -d ' ')
            if [ "$machine" = 014c ]; then
                /usr/lib/wine/wine "$@"
                return
            fi
        fi
    fi
    ql_wine "$@"
}

ql_prefix_ready() {
    [ -f "$WINEPREFIX/system.reg" ] || return 1
    # A prefix made before wine32 was installed has no 32-bit side, and the 32-bit loader fails
    # on it ("could not load kernel32.dll").
    ! ql_have_wine32 || [ -d "$WINEPREFIX/drive_c/windows/syswow64" ]
}

# Creates $WINEPREFIX once (about 10 s), with both sides when wine32 is installed; a prefix
# without its 32-bit side is made again. Concurrent callers wait on one lock. Children of the
# lock holder get the lock descriptor closed (9>&-): Wine's helper processes outlive them.
ql_ensure_prefix() {
    ql_prefix_ready && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        ql_prefix_ready && exit 0
        if [ -f "$WINEPREFIX/system.reg" ]; then
            echo "recreating Wine prefix $WINEPREFIX: it has no 32-bit side" >&2
            wineserver -k 9>&- 2>/dev/null || true
            rm -rf -- "$WINEPREFIX"
        else
            echo "creating Wine prefix $WINEPREFIX" >&2
        fi
        ql_wine wineboot -i >/dev/null 2>&1 </dev/null 9>&-
        # The registry reaches system.reg when the server ends.
        wineserver -w 9>&-
    ) 9>"$WINEPREFIX.lock"
}

# Brings up one wine server for $WINEPREFIX that stays for a minute after its last program, and
# lets Wine's services start under it once. Without that, every Wine start pays for a new server,
# and many programs started at once against a server that is not up yet stall. Cheap when the
# server runs already: `wineserver -p` then exits at once with status 2.
#   ql_start_wineserver [HOLDER]
# With HOLDER (a program that stays on Wine's desktop while other programs run in the prefix, as
# the test suite's holder does), a server started now gets its desktop and HOLDER at once, before
# any other program of the prefix runs: Wine ends its desktop and services soon after their last
# user and starts them again for the next, and programs started while they come or go can hang
# or fail.
ql_start_wineserver() {
    local holder=${1:-}
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if wineserver -p60 9>&- 2>/dev/null; then
            ql_wine cmd /c exit >/dev/null 2>&1 </dev/null 9>&- || true
            [ -z "$holder" ] || ql_hold_desktop "$holder" 9>&-
        fi
    ) 9>"$WINEPREFIX.lock"
}

# Brings Wine's desktop up, from one program, and leaves HOLDER running on it in the background
# (when it exists; it leaves by itself once the prefix has been idle for a while).
ql_hold_desktop() {
    ql_wine rundll32 user32.dll,GetDesktopWindow >/dev/null 2>&1 </dev/null
    [ -f "$1" ] || return 0
    setsid bash -c 'source "$0" && export WINEPREFIX=$1 && ql_wine_for "$2"' \
        "$QL_ROOT/scripts/env.sh" "$WINEPREFIX" "$1" >/dev/null 2>&1 </dev/null &
}

# Configures and builds one build directory from a preset of CMakePresets.json:
# ql_configure_and_build [--preset NAME] [--dir DIR] [-D...]... [-- cmake --build arguments].
# The defaults are the preset x64 and $QL_BUILD_DIR; the directory given replaces the preset's.
ql_configure_and_build() {
    local preset=x64 dir=$QL_BUILD_DIR defines=()
    while [ $# -gt 0 ]; do
        case $1 in
            --preset) preset=$2; shift 2 ;;
            --dir) dir=$2; shift 2 ;;
            -D*) defines+=("$1"); shift ;;
            --) shift; break ;;
            *) break ;;
        esac
    done
    dir=$(realpath -m "$dir")
    (cd "$QL_ROOT" && cmake --preset "$preset" -B "$dir" "${defines[@]}" >/dev/null) &&
        cmake --build "$dir" -j"$QL_JOBS" "$@"
}

# Builds the given targets of $QL_BUILD_DIR, showing the compiler's output only when it fails.
ql_build_quietly() {
    local build_log status=0
    build_log=$(mktemp)
    ql_configure_and_build -- --target "$@" >"$build_log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || cat "$build_log"
    rm -f "$build_log"
    return "$status"
}
