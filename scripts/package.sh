#!/usr/bin/env bash
# Makes the release package. Builds Release binaries (with debug information, then stripped) of
# the shipped targets for 64-bit and 32-bit Windows and writes, under dist/:
#   QLSilenceFilter-<version>-windows.zip        x64/ and x86/ (the DLL and the tools),
#                                                install.cmd, uninstall.cmd, README.txt, SHA256SUMS,
#                                                include/ (the control interface's header) and
#                                                samples/ (a host that uses it)
#   QLSilenceFilter-<version>-windows.msi        the same binaries, header and sample as a Windows
#                                                Installer package for 64-bit Windows (built with
#                                                wixl from packaging/QLSilenceFilter.wxs)
#   QLSilenceFilter-<version>-windows-debug.zip  x64/ and x86/: one <binary>.debug per binary,
#                                                named by the binary's .gnu_debuglink section;
#                                                SHA256SUMS-debug (no name of the other zip's, so
#                                                it unpacks over the package)
#   QLSilenceFilter-<version>-windows-SHA256SUMS the SHA-256 of the three files above
# The version is the CMake project version (project(... VERSION) in CMakeLists.txt).
# Usage: scripts/package.sh
# Environment:
#   QL_DIST_DIR           where the zips go (default: dist/ in the checkout)
#   QL_RELEASE_BUILD_DIR  prefix of the two build directories (default: build-release, giving
#                         build-release-x64 and build-release-x86 in the checkout)
#   QL_PACKAGE_X64_BUILD, QL_PACKAGE_X86_BUILD
#                         build directories already built, one per bitness (both or neither): their
#                         binaries are packaged as they are and nothing is built. For the tests.
#   QL_PACKAGE_VERSION    a version in place of the project's, for everything the release holds:
#                         the names, the texts, the Windows Installer package and the binaries'
#                         version resources (the release builds are configured with
#                         -DQL_VERSION=<it>). Build directories given with QL_PACKAGE_X64_BUILD
#                         must have been built with that version, or the script refuses them.
#   QL_SIGN_PKCS12        a code-signing certificate with its key (PKCS#12), or
#   QL_SIGN_CERT, QL_SIGN_KEY
#                         the certificate (chain) and its key as PEM files: every DLL, tool and the
#                         MSI get an Authenticode signature (SHA-256, osslsigncode) before the
#                         checksums are taken. Without them the script refuses, unless
#                         QL_PACKAGE_UNSIGNED=1 asks for an unsigned release: then nothing is
#                         signed, and both README.txt files say so at their top.
#   QL_SIGN_PASSWORD_FILE a file holding the key's password, when it has one
#   QL_SIGN_TIMESTAMP_URL a time-stamping service (RFC 3161) that countersigns each signature, so
#                         that it stays valid after the certificate expires
set -euo pipefail
source "$(dirname "$0")/env.sh"

root=$QL_ROOT
# Absolute: the zips are written from inside the staging folders.
dist=$(realpath -m "${QL_DIST_DIR:-$root/dist}")
release_build=$(realpath -m "${QL_RELEASE_BUILD_DIR:-$root/build-release}")
sides=(x64 x86)
# objdump's name for each side's executable format: a build directory of the wrong bitness is
# refused rather than shipped under the other name.
declare -A pe_format=([x64]=pei-x86-64 [x86]=pei-i386)

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

# The shipped targets, built for a release; qldevice once the tree has it.
targets=(QLSilenceSource qlprobe qllogview)
[ -f "$root/tools/qldevice/CMakeLists.txt" ] && targets+=(qldevice)

build_release() {
    local side=$1 dir=$2 log version_option=(-UQL_VERSION)
    echo "building Release for $side in $dir: ${targets[*]}"
    log=$(mktemp)
    # The binaries carry the package's version; without QL_PACKAGE_VERSION the project's, which
    # an earlier build of another version must not leave in the cache.
    [ -z "${QL_PACKAGE_VERSION:-}" ] || version_option=(-DQL_VERSION="$QL_PACKAGE_VERSION")
    # The preset release-<side> (CMakePresets.json): Release's optimisation with -g beside it (the
    # debug information goes to the debug zip), and no test suite.
    if ! { (cd "$root" && cmake --preset "release-$side" -B "$dir" "${version_option[@]}") &&
        cmake --build "$dir" -j"$(($(nproc) < 8 ? $(nproc) : 8))" --target "${targets[@]}"; } >"$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        fail "the $side build failed"
    fi
    rm -f "$log"
}

# A value of the build directory's CMake cache: cached <build> <name>.
cached() {
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null
}
# The version the build's binaries carry (a build directory configured before QL_VERSION existed
# has only the project's).
binaries_version() {
    local version
    version=$(cached "$1" QL_VERSION)
    [ -n "$version" ] || version=$(cached "$1" CMAKE_PROJECT_VERSION)
    echo "$version"
}

# Stages one side's shipped binaries with the build's own install rules, checks their bitness,
# moves their debug information into <binary>.debug files in the debug tree and links each binary
# to its file, with the binary tools the build's own toolchain found.
stage_side() {
    local side=$1 build=$2 pkg=$3 debug=$4 installed=$stage/install-$side file name format
    local objcopy objdump
    objcopy=$(cached "$build" CMAKE_OBJCOPY)
    objdump=$(cached "$build" CMAKE_OBJDUMP)
    [ -x "$objcopy" ] && [ -x "$objdump" ] || fail "no objcopy and objdump in $build/CMakeCache.txt"
    cmake --install "$build" --prefix "$installed" >/dev/null ||
        fail "cmake --install $build failed (is it built, and up to date with the tree?)"
    [ -d "$installed/$side" ] || fail "$build installs no $side/ folder (is it a $side build?)"
    mkdir -p "$pkg/$side" "$debug/$side"
    for file in "$installed/$side"/*; do
        name=$(basename "$file")
        format=$($objdump -f "$file" | sed -n 's/.*file format //p')
        [ "$format" = "${pe_format[$side]}" ] || fail "$name of $build is $format, not ${pe_format[$side]}"
        mv "$file" "$pkg/$side/$name"
        $objcopy --only-keep-debug "$pkg/$side/$name" "$debug/$side/$name.debug"
        $objcopy --strip-all "$pkg/$side/$name"
        $objcopy --add-gnu-debuglink="$debug/$side/$name.debug" "$pkg/$side/$name"
    done
    rm -rf "$installed"
}

# The package's text files are read on Windows: the version filled in, CRLF line ends. Lines
# between @QLDEVICE_BEGIN@ and @QLDEVICE_END@ stay only when qldevice is shipped, those between
# @SIGNED_BEGIN@ and @SIGNED_END@ only when the binaries are signed, those between
# @UNSIGNED_BEGIN@ and @UNSIGNED_END@ only when they are not. README.txt comes in two kinds:
# the zip's (lines between @ZIP_BEGIN@ and @ZIP_END@, the programs in x64\ and x86\) and the one
# the MSI installs (@MSI_BEGIN@ to @MSI_END@, the programs in the two Program Files folders).
# stage_text <from> <to> [zip|msi]
stage_text() {
    local from=$1 to=$2 kind=${3:-zip} keep=() drop=() x64_dir x86_dir marker
    [[ " ${targets[*]} " == *" qldevice "* ]] && keep+=(QLDEVICE) || drop+=(QLDEVICE)
    [ ${#signing[@]} -gt 0 ] && keep+=(SIGNED) drop+=(UNSIGNED) || drop+=(SIGNED) keep+=(UNSIGNED)
    if [ "$kind" = msi ]; then
        keep+=(MSI) drop+=(ZIP)
        x64_dir='C:\\Program Files\\QL Silence Filter'
        x86_dir='C:\\Program Files (x86)\\QL Silence Filter'
    else
        keep+=(ZIP) drop+=(MSI)
        x64_dir='C:\\Program Files\\QL Silence Filter\\x64'
        x86_dir='C:\\Program Files\\QL Silence Filter\\x86'
    fi
    local script=()
    for marker in "${drop[@]}"; do script+=(-e "/^@${marker}_BEGIN@\r*\$/,/^@${marker}_END@\r*\$/d"); done
    for marker in "${keep[@]}"; do script+=(-e "/^@${marker}_\(BEGIN\|END\)@\r*\$/d"); done
    sed "${script[@]}" -e "s/@VERSION@/$version/g" -e "s/@X64_DIR@/$x64_dir/g" \
        -e "s/@X86_DIR@/$x86_dir/g" -e 's/\r*$/\r/' "$from" >"$to"
}

# Stages the host's development kit (the header in include/, the sample host in samples/) as the
# build's install rules name it (the component development), each file read on Windows as the
# other texts are: stage_development <build> <package folder>.
stage_development() {
    local build=$1 pkg=$2 installed=$stage/install-development file files
    cmake --install "$build" --component development --prefix "$installed" >/dev/null ||
        fail "cmake --install --component development of $build failed"
    mapfile -t files < <(cd "$installed" && find . -type f -printf '%P\n' | LC_ALL=C sort)
    [[ " ${files[*]} " == *" include/QeloFilterInterface.h "* ]] ||
        fail "$build stages no include/QeloFilterInterface.h (is it configured from this tree?)"
    for file in "${files[@]}"; do
        mkdir -p "$(dirname "$pkg/$file")"
        stage_text "$installed/$file" "$pkg/$file"
    done
    rm -rf "$installed"
}

# Sets signing to the osslsigncode options naming the certificate, empty when none is given.
choose_signing() {
    signing=()
    if [ -n "${QL_SIGN_PKCS12:-}" ]; then
        [ -z "${QL_SIGN_CERT:-}${QL_SIGN_KEY:-}" ] || fail "QL_SIGN_PKCS12 or QL_SIGN_CERT and QL_SIGN_KEY, not both"
        [ -f "$QL_SIGN_PKCS12" ] || fail "QL_SIGN_PKCS12: no file $QL_SIGN_PKCS12"
        signing=(-pkcs12 "$QL_SIGN_PKCS12")
    elif [ -n "${QL_SIGN_CERT:-}${QL_SIGN_KEY:-}" ]; then
        [ -f "${QL_SIGN_CERT:-}" ] && [ -f "${QL_SIGN_KEY:-}" ] ||
            fail "QL_SIGN_CERT and QL_SIGN_KEY must both name files"
        signing=(-certs "$QL_SIGN_CERT" -key "$QL_SIGN_KEY")
    else
        return 0
    fi
    [ -z "${QL_SIGN_PASSWORD_FILE:-}" ] || signing+=(-readpass "$QL_SIGN_PASSWORD_FILE")
    [ -z "${QL_SIGN_TIMESTAMP_URL:-}" ] || signing+=(-ts "$QL_SIGN_TIMESTAMP_URL")
}

# Signs files in place: sign_files <description> <file>...
sign_files() {
    local what=$1 file
    shift
    for file in "$@"; do
        rm -f "$file.signed"
        osslsigncode sign "${signing[@]}" -h sha256 -n "QL Silence Filter" -in "$file" \
            -out "$file.signed" >"$stage/sign.log" 2>&1 ||
            { cat "$stage/sign.log" >&2; fail "osslsigncode could not sign $file"; }
        mv -f "$file.signed" "$file"
    done
    echo "signed $what: $#"
}

# Builds the Windows Installer package from the staged package folder. The product code follows
# from the version, so two packages of one version are one product to Windows Installer (a second
# install of it is a repair, not a second entry) and each newer version upgrades the older one.
build_msi() {
    local folder=$1 msi_file=$2 hash variant product_code tables=$stage/msi-tables
    # A name-based GUID (version 5, RFC 4122 variant) from the SHA-1 of the version.
    hash=$(printf 'QL Silence Filter MSI %s' "$version" | sha1sum | cut -c1-32 | tr a-f A-F)
    variant=$(printf '%X' $(((16#${hash:16:1} & 3) | 8)))
    product_code=${hash:0:8}-${hash:8:4}-5${hash:13:3}-$variant${hash:17:3}-${hash:20:12}
    rm -f "$msi_file.partial"
    # wixl reads the files named in the source relative to the folder it runs in.
    (cd "$folder" && wixl -a x64 -D Version="$version" -D ProductCode="$product_code" \
        -D Readme=../msi/README.txt -D Icon=../msi/QLSilenceFilter.ico \
        -o "$msi_file.partial" "$root/packaging/QLSilenceFilter.wxs" 2>&1 |
        grep -v '^$' >&2) || true
    [ -f "$msi_file.partial" ] || fail "wixl did not write $msi_file"
    # Things wixl cannot say, set in its tables afterwards: the rollback actions' type (it
    # writes Execute="rollback" as an immediate action; 3442 is a deferred rollback program run
    # without impersonation whose exit code is ignored), and CAPTURE_DEVICE among the properties
    # that reach the elevated server side of an install.
    mkdir -p "$tables"
    msiinfo export "$msi_file.partial" CustomAction >"$tables/CustomAction.idt"
    msiinfo export "$msi_file.partial" Property >"$tables/Property.idt"
    msiinfo export "$msi_file.partial" InstallUISequence >"$tables/InstallUISequence.idt"
    sed -i 's/^\(Undo[A-Za-z0-9]*\t\)[0-9]*\t/\13442\t/' "$tables/CustomAction.idt"
    sed -i 's/^\(SecureCustomProperties\t[^\r]*\)/\1;CAPTURE_DEVICE/' "$tables/Property.idt"
    grep -q 'CAPTURE_DEVICE' "$tables/Property.idt" || fail "no SecureCustomProperties in $msi_file"
    # A major upgrade removes the older version first, right after InstallValidate, as
    # MajorUpgrade's default schedule says: wixl places RemoveExistingProducts there or after
    # InstallFinalize depending on the rest of the sequence. Removed last, the older version's
    # uninstall would run over the new version's files and registrations, which share its paths
    # and keys.
    msiinfo export "$msi_file.partial" InstallExecuteSequence >"$tables/InstallExecuteSequence.idt"
    local validate
    validate=$(tr -d '\r' <"$tables/InstallExecuteSequence.idt" |
        sed -n 's/^InstallValidate\t[^\t]*\t\([0-9]*\)$/\1/p')
    [ -n "$validate" ] || fail "no InstallValidate in the execute sequence of $msi_file"
    sed -i "s/^\(RemoveExistingProducts\t[^\t]*\t\)[0-9]*/\1$((validate + 1))/" \
        "$tables/InstallExecuteSequence.idt"
    # The dialogs (packaging/ui: welcome with the capture device choice, progress, finish, and the
    # ends of a cancelled and of a failed setup) and each custom action's progress text, which
    # wixl cannot author. The interactive sequence reads the remembered choices too, before its
    # costing resolves the folders it hands to the install.
    cp "$root/packaging/ui/"*.idt "$tables/"
    # An installed product opened again (a double-click on its package, Programs and Features'
    # Change) offers Repair, Change and Remove; a command line that already says what to do
    # (msiexec /x, REINSTALL, a feature or the capture device named) goes straight to it. The
    # dialog comes before costing, as a command line does: its choice (REINSTALL, REMOVE, or
    # CAPTURE_DEVICE, which the feature actions turn into ADDLOCAL or REMOVE here as well) is
    # costed like one. Chosen after costing, Windows Installer's server side would take it, but an
    # installer that runs the dialogs and the install in one process keeps the states costed
    # before. A refused downgrade has said so in its one message: no second dialog follows it.
    local maintenance='Installed AND NOT REMOVE AND NOT REINSTALL AND NOT ADDLOCAL AND NOT CAPTURE_DEVICE'
    # The progress texts of the uninstall's last tidy-up, beside those of packaging/ui.
    printf '%s\t%s\t\r\n' >>"$tables/ActionText.idt" \
        RemoveEmptyParent64 'Removing the folder that held the 64-bit files, if it is left empty' \
        RemoveEmptyParent32 'Removing the folder that held the 32-bit files, if it is left empty'
    # Programs and Features' size: the installed files' kilobytes.
    find "$folder/x64" "$folder/x86" "$folder/include" "$folder/samples" "$folder/../msi/README.txt" \
        -type f -printf '%s\n' | awk '{total += $1} END {printf "ARPSIZE\t%d\r\n", (total + 1023) / 1024}' \
        >>"$tables/Property.idt"
    printf 'DefaultUIFont\tDlgFont8\r\n' >>"$tables/Property.idt"
    printf '%s\t%s\t%s\r\n' >>"$tables/InstallUISequence.idt" \
        UseRememberedFolder64 'REMEMBERED_FOLDER64 AND (Installed OR NOT INSTALLFOLDER64)' 780 \
        UseRememberedFolder32 'REMEMBERED_FOLDER32 AND (Installed OR NOT INSTALLFOLDER32)' 781 \
        KeepCaptureDeviceAtUpgrade "$(msiinfo export "$msi_file.partial" InstallExecuteSequence |
            tr -d '\r' | sed -n 's/^KeepCaptureDeviceAtUpgrade\t\([^\t]*\)\t.*/\1/p')" 782 \
        WelcomeDlg 'NOT Installed' 1230 \
        MaintenanceDlg "$maintenance" 785 \
        SelectDevice 'CAPTURE_DEVICE="1" AND Installed AND NOT ADDLOCAL' 791 \
        DeselectDevice 'CAPTURE_DEVICE="0" AND Installed AND NOT REMOVE' 792 \
        ProgressDlg '' 1299 \
        ExitDlg '' -1 \
        UserExitDlg '' -2 \
        FatalErrorDlg 'NOT WIX_DOWNGRADE_DETECTED' -3
    local ui_tables=("$root/packaging/ui/"*.idt)
    (cd "$tables" && msibuild "$msi_file.partial" -i CustomAction.idt Property.idt \
        InstallUISequence.idt InstallExecuteSequence.idt "${ui_tables[@]##*/}") ||
        fail "msibuild could not update $msi_file"
    rm -rf "$tables"
    mv -f "$msi_file.partial" "$msi_file"
}

# Writes the checksum file for every other file below the folder, then zips the folder's content
# (entries at the top of the archive) into a new file: zip would otherwise add to an archive
# already there.
sum_and_zip() {
    local folder=$1 sums=$2 zip_file=$3
    # Checked on Windows and elsewhere alike: paths with forward slashes, which sha256sum -c,
    # Get-FileHash and certutil all accept (README.txt gives the one-line checks), and CRLF line
    # ends for Notepad.
    (cd "$folder" && find . -type f ! -name "$sums" -printf '%P\n' | LC_ALL=C sort |
        xargs -d '\n' sha256sum | sed -e 's/$/\r/' >"$sums")
    # Fixed timestamps keep two packages of one tree byte for byte alike.
    if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
        find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    fi
    rm -f "$zip_file.partial"
    (cd "$folder" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | zip -q -X -@ "$zip_file.partial")
    mv -f "$zip_file.partial" "$zip_file"
}

main() {
    choose_signing
    [ ${#signing[@]} -gt 0 ] || [ "${QL_PACKAGE_UNSIGNED:-}" = 1 ] ||
        fail "no code-signing certificate given (QL_SIGN_PKCS12, or QL_SIGN_CERT and QL_SIGN_KEY); QL_PACKAGE_UNSIGNED=1 makes an unsigned release, which says so in its README.txt"
    [ -z "${QL_PACKAGE_VERSION:-}" ] || [[ $QL_PACKAGE_VERSION =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
        fail "QL_PACKAGE_VERSION $QL_PACKAGE_VERSION is not major.minor.patch"
    # unzip: not for this script, but the package tests read its zips right after it (it runs as
    # their fixture), so a fresh machine gets it here.
    ql_install_missing zip unzip wixl msitools binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
    declare -A build
    if [ -n "${QL_PACKAGE_X64_BUILD:-}${QL_PACKAGE_X86_BUILD:-}" ]; then
        [ -n "${QL_PACKAGE_X64_BUILD:-}" ] && [ -n "${QL_PACKAGE_X86_BUILD:-}" ] ||
            fail "QL_PACKAGE_X64_BUILD and QL_PACKAGE_X86_BUILD go together"
        build[x64]=$(realpath -m "$QL_PACKAGE_X64_BUILD")
        build[x86]=$(realpath -m "$QL_PACKAGE_X86_BUILD")
    else
        ql_install_missing cmake make g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
        local side
        for side in "${sides[@]}"; do
            build[$side]=$release_build-$side
            build_release "$side" "${build[$side]}"
        done
    fi

    version=$(binaries_version "${build[x64]}")
    [ -n "$version" ] || fail "no version in ${build[x64]}/CMakeCache.txt"
    [ "$(binaries_version "${build[x86]}")" = "$version" ] ||
        fail "${build[x86]} is of version $(binaries_version "${build[x86]}"), ${build[x64]} of $version"
    [ -z "${QL_PACKAGE_VERSION:-}" ] || [ "$QL_PACKAGE_VERSION" = "$version" ] ||
        fail "the binaries of ${build[x64]} and ${build[x86]} are of version $version, not $QL_PACKAGE_VERSION: a release holds one version (configure them with -DQL_VERSION=$QL_PACKAGE_VERSION, or leave QL_PACKAGE_VERSION out)"
    [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version $version is not major.minor.patch"
    # The files' timestamps: the last commit's time unless SOURCE_DATE_EPOCH says otherwise.
    if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
        SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    fi

    if [ ${#signing[@]} -gt 0 ]; then
        ql_install_missing osslsigncode
    else
        echo "package.sh: NOT SIGNED (QL_PACKAGE_UNSIGNED=1): README.txt says so at its top"
    fi

    mkdir -p "$dist"
    stage=$(mktemp -d "$dist/.package.XXXXXX")
    trap 'rm -rf "$stage"' EXIT
    mkdir "$stage/package" "$stage/debug"
    for side in "${sides[@]}"; do
        stage_side "$side" "${build[$side]}" "$stage/package" "$stage/debug"
    done
    [ ${#signing[@]} -eq 0 ] || sign_files "DLLs and tools" "$stage/package"/x64/* "$stage/package"/x86/*
    stage_text "$root/packaging/install.cmd" "$stage/package/install.cmd"
    stage_text "$root/packaging/uninstall.cmd" "$stage/package/uninstall.cmd"
    stage_text "$root/packaging/README.txt.in" "$stage/package/README.txt"
    mkdir "$stage/msi"
    stage_text "$root/packaging/README.txt.in" "$stage/msi/README.txt" msi
    cp "$root/packaging/QLSilenceFilter.ico" "$stage/msi/"
    stage_development "${build[x64]}" "$stage/package"

    local base=$dist/QLSilenceFilter-$version-windows
    build_msi "$stage/package" "$base.msi"
    [ ${#signing[@]} -eq 0 ] || sign_files "Windows Installer package" "$base.msi"
    sum_and_zip "$stage/package" SHA256SUMS "$base.zip"
    sum_and_zip "$stage/debug" SHA256SUMS-debug "$base-debug.zip"
    # The packages' own checksums, beside them, read on Windows as the zip's SHA256SUMS is.
    (cd "$dist" && sha256sum "${base##*/}.zip" "${base##*/}.msi" "${base##*/}-debug.zip" |
        sed 's/$/\r/' >"${base##*/}-SHA256SUMS")
    echo "wrote $base.zip:"
    sed 's/^/  /' "$stage/package/SHA256SUMS"
    echo "wrote $base.msi"
    echo "wrote $base-debug.zip:"
    sed 's/^/  /' "$stage/debug/SHA256SUMS-debug"
    echo "wrote $base-SHA256SUMS:"
    sed 's/^/  /' "$base-SHA256SUMS"
}

main "$@"
