#!/usr/bin/env bash
# The release zips file by file: exactly the expected files, every checksum right, the version in
# the names and the texts, Windows line ends, each binary of its side's bitness with system-DLL
# imports only, stripped of nothing but its debug sections, and linked to a .debug file (in the
# debug zip) whose CRC the link holds. Beside them the Windows Installer package: its platform,
# version, publisher, upgrade entry and the actions that register the DLLs.
# Usage: check-package-contents.sh DIST_DIR VERSION X64_BUILD_DIR X86_BUILD_DIR BINARY...
#   BINARY: a shipped binary's path inside a build directory (module/QLSilenceSource.dll, ...)
# pipefail: a failing step anywhere in a pipeline counts. So a grep that checks a producer's
# output reads all of it (grep PATTERN >/dev/null, not grep -q): grep -q ends at the first match
# and the producer, still writing, dies of SIGPIPE, which pipefail reports as a failure.
set -uo pipefail
dist=$1 version=$2
declare -A build=([x64]=$3 [x86]=$4)
shift 4
binaries=("$@")
declare -A triple=([x64]=x86_64-w64-mingw32 [x86]=i686-w64-mingw32)
declare -A pe_format=([x64]=pei-x86-64 [x86]=pei-i386)
here=$(cd "$(dirname "$0")" && pwd)

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

package=$dist/QLSilenceFilter-$version-windows.zip
debug_package=$dist/QLSilenceFilter-$version-windows-debug.zip
for zip_file in "$package" "$debug_package"; do
    [ -f "$zip_file" ] || { echo "FAIL: $zip_file was not written"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$package" -d "$work/package" || fail "cannot unzip $package"
unzip -q "$debug_package" -d "$work/debug" || fail "cannot unzip $debug_package"

# Exactly these files, nothing left over from an earlier package.
expected=(README.txt SHA256SUMS install.cmd uninstall.cmd include/QeloFilterInterface.h
    samples/SampleHost.cpp samples/CaptureDeviceHost.c samples/CMakeLists.txt)
expected_debug=(SHA256SUMS-debug)
for side in x64 x86; do
    for binary in "${binaries[@]}"; do
        expected+=("$side/$(basename "$binary")")
        expected_debug+=("$side/$(basename "$binary").debug")
    done
done
listing() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
sorted() { printf '%s\n' "$@" | LC_ALL=C sort; }
diff <(sorted "${expected[@]}") <(listing "$work/package") >/dev/null ||
    fail "package files differ from the expected:"$'\n'"$(diff <(sorted "${expected[@]}") <(listing "$work/package"))"
diff <(sorted "${expected_debug[@]}") <(listing "$work/debug") >/dev/null ||
    fail "debug package files differ from the expected:"$'\n'"$(diff <(sorted "${expected_debug[@]}") <(listing "$work/debug"))"

# The debug zip is unpacked over the package: no file of one may overwrite one of the other.
common=$(LC_ALL=C comm -12 <(listing "$work/package") <(listing "$work/debug"))
[ -z "$common" ] || fail "both zips hold: $common"

# Each checksum file names every other file of its zip once, and every sum is right, checked as
# it is, with sha256sum -c (tests/package/sums-in-fresh-prefix.sh checks it as Windows reads
# it). Paths with forward slashes, which every checker takes, and CRLF line ends for Notepad.
declare -A sums=([package]=SHA256SUMS [debug]=SHA256SUMS-debug)
for folder in package debug; do
    sums_file=${sums[$folder]}
    [ "$(grep -c $'\r$' "$work/$folder/$sums_file")" -eq "$(wc -l <"$work/$folder/$sums_file")" ] ||
        fail "$sums_file has lines without CRLF"
    grep -q '\\' "$work/$folder/$sums_file" && fail "$sums_file has a path with a backslash"
    grep -q '^[0-9a-f]\{64\}  x64/' "$work/$folder/$sums_file" ||
        fail "$sums_file has no line of the form <sum>  x64/<file>"
    (cd "$work/$folder" && sha256sum --quiet --strict -c "$sums_file") || fail "a $folder checksum is wrong"
    tr -d '\r' <"$work/$folder/$sums_file" >"$work/$folder.sums"
    diff <(listing "$work/$folder" | grep -vx "$sums_file") \
        <(sed 's/^[0-9a-f]\{64\}  //' "$work/$folder.sums") >/dev/null ||
        fail "$folder/$sums_file does not list every file exactly once"
done

# The texts: version filled in, no placeholder left, CRLF on every line (cmd needs it for labels).
head -n1 "$work/package/README.txt" | grep -qx "QL Silence Filter $version"$'\r' ||
    fail "README.txt does not begin with the name and version $version"
grep -q "QLSilenceFilter-$version-windows-debug.zip" "$work/package/README.txt" ||
    fail "README.txt does not name the debug zip of version $version"
for text in README.txt install.cmd uninstall.cmd include/QeloFilterInterface.h \
    samples/SampleHost.cpp samples/CaptureDeviceHost.c samples/CMakeLists.txt; do
    grep -q '@[A-Z_]*@' "$work/package/$text" && fail "$text keeps a placeholder"
    [ "$(grep -c $'\r$' "$work/package/$text")" -eq "$(wc -l <"$work/package/$text")" ] ||
        fail "$text has lines without CRLF"
done
# What each README.txt must tell a Windows user, and nothing of the platform the package is
# built on. The zip's speaks of its x64\ and x86\ folders and install.cmd, the one the MSI
# installs of the MSI's two folders and msiexec; both give the release's checksums, the exit
# codes, and the two ways a filter fails to load.
msi=$dist/QLSilenceFilter-$version-windows.msi
msiextract -C "$work/msi-files" "$msi" >/dev/null 2>&1 || fail "cannot extract the files of $msi"
msi_readme=$(find "$work/msi-files" -name README.txt | head -n1)
[ -n "$msi_readme" ] || fail "the MSI installs no README.txt"
both_readmes_say=(
    "QLSilenceFilter-$version-windows-SHA256SUMS"
    'it is not registered ...'
    'it is registered, but its file is missing: <path>'
    '0x80040154'
    '0x8007007E'
    '0x80070005'
    'qlprobe     0 ok; 1 bad command line; 2'
    'qldevice    0 done'
    'qllogview   0 stopped by Ctrl+C'
    'qllogview.exe" --log on'
    'qllogview.exe" --log off'
    'gdb-style debuggers'
    'qlprobe.exe" --list-formats'
    'qlprobe.exe" --format 44100/1/16'
    'qlprobe.exe" --source device --builder capture'
    "QLSilenceFilter-$version-windows-debug.zip"
    'powershell -NoProfile -Command "$bad = 0; foreach ($line in Get-Content SHA256SUMS)'
    'for /f "tokens=1,2" %S in (SHA256SUMS) do @certutil -hashfile %T SHA256'
    'sha256sum -c SHA256SUMS'
    'Orvex Qelo" /f /reg:64'
)
zip_readme_says=(
    'certutil -hashfile x64\QLSilenceSource.dll SHA256'
    'Get-FileHash x64\QLSilenceSource.dll -Algorithm SHA256'
    'unpack the same package to the same folder again'
    'On a 32-bit Windows there is no 64-bit filter: skip the first line.'
    '3  The DLL could not be loaded'
    'it is a 32-bit DLL in the x64 folder'
    '"C:\Program Files\QL Silence Filter\x64\qlprobe.exe" --seconds 5'
    '"C:\Program Files\QL Silence Filter\x86\qlprobe.exe" --seconds 5'
    'qldevice.exe" install'
    'install.cmd, uninstall.cmd  0 every step succeeded; 1 a step failed'
)
msi_readme_says=(
    "certutil -hashfile QLSilenceFilter-$version-windows.msi SHA256"
    'msiexec /i QLSilenceFilter-'"$version"'-windows.msi /qn /l*v'
    'CAPTURE_DEVICE=1'
    'INSTALLFOLDER64="D:\Tools\QL64" INSTALLFOLDER32="D:\Tools\QL32"'
    'HKEY_LOCAL_MACHINE\Software\Orvex Corporation\QL Silence Filter'
    'msiexec /x QLSilenceFilter-'"$version"'-windows.msi /qn'
    '"C:\Program Files\QL Silence Filter\qlprobe.exe" --seconds 5'
    '"C:\Program Files (x86)\QL Silence Filter\qlprobe.exe" --seconds 5'
    'msiexec     0 done'
)
for text in "${both_readmes_say[@]}" "${zip_readme_says[@]}"; do
    grep -qF -- "$text" "$work/package/README.txt" || fail "the zip's README.txt does not say: $text"
done
if [ -n "$msi_readme" ]; then
    for text in "${both_readmes_say[@]}" "${msi_readme_says[@]}"; do
        grep -qF -- "$text" "$msi_readme" || fail "the MSI's README.txt does not say: $text"
    done
    # Nothing of the zip's layout: no x64\ or x86\ paths but the debug zip's, no unpacking.
    grep -nE 'x64\\|x86\\|[Uu]npack' "$msi_readme" | grep -v 'debug' &&
        fail "the MSI's README.txt speaks of the zip's folders or scripts"
    [ "$(grep -c $'\r$' "$msi_readme")" -eq "$(wc -l <"$msi_readme")" ] || fail "the MSI's README.txt has lines without CRLF"
    grep -q '@[A-Z_0-9]*@' "$msi_readme" && fail "the MSI's README.txt keeps a placeholder"
fi
for text in README.txt install.cmd uninstall.cmd; do
    grep -qiE 'wine|linux' "$work/package/$text" && fail "$text speaks of the build platform"
done
[ -n "$msi_readme" ] && grep -qiE 'wine|linux' "$msi_readme" && fail "the MSI's README.txt speaks of the build platform"
grep -qE 'zip' <<<"$(grep -n 'This README.txt is' "$work/package/README.txt")" || fail "the zip's README.txt does not say it is the zip's"

# The release's own checksums: the three packages, each sum right.
release_sums=$dist/QLSilenceFilter-$version-windows-SHA256SUMS
if [ -f "$release_sums" ]; then
    [ "$(tr -d '\r' <"$release_sums" | sed 's/^[0-9a-f]\{64\}  //' | LC_ALL=C sort | tr '\n' ' ')" = \
        "QLSilenceFilter-$version-windows-debug.zip QLSilenceFilter-$version-windows.msi QLSilenceFilter-$version-windows.zip " ] ||
        fail "$release_sums does not list the three packages: $(cat "$release_sums")"
    (cd "$dist" && tr -d '\r' <"$release_sums" | sha256sum --quiet -c -) || fail "a package's checksum in $release_sums is wrong"
else
    fail "$release_sums was not written"
fi

# Signed with the test's certificate: every binary of the zip and the MSI verify against it.
if [ -n "${QL_TEST_SIGNING_CERT:-}" ]; then
    grep -qF 'Authenticode signature' "$work/package/README.txt" || fail "the signed zip's README.txt does not mention the signatures"
    grep -qF 'NOT SIGNED' "$work/package/README.txt" && fail "the signed zip's README.txt says it is not signed"
    for signed in "$work/package"/x64/* "$work/package"/x86/* "$msi"; do
        osslsigncode verify -CAfile "$QL_TEST_SIGNING_CERT" -in "$signed" >"$work/verify.log" 2>&1 ||
            fail "the signature of ${signed#"$work/"} does not verify:"$'\n'"$(tail -n 5 "$work/verify.log")"
    done
fi

# Unsigned (asked for with QL_PACKAGE_UNSIGNED=1): both README.txt files say so before anything
# else, and no binary carries a signature.
if [ -z "${QL_TEST_SIGNING_CERT:-}" ]; then
    for readme in "$work/package/README.txt" "$msi_readme"; do
        head -n 12 "$readme" | grep -qF 'THIS RELEASE IS NOT SIGNED' ||
            fail "the unsigned release's ${readme#"$work/"} does not say at its top that it is not signed"
    done
    for unsigned in "$work/package"/x64/* "$work/package"/x86/* "$msi"; do
        osslsigncode verify -in "$unsigned" >/dev/null 2>&1 && fail "${unsigned#"$work/"} of the unsigned release is signed"
    done
fi

# The little-endian CRC-32 at the end of a gzip stream is the one a debug link holds.
crc32_bytes() { gzip -c <"$1" | tail -c8 | head -c4 | od -An -tx1 | tr -d ' \n'; }
sections() { "$1" -h "$2" | awk '$1 ~ /^[0-9]+$/ {print $2}'; }

for side in x64 x86; do
    objdump=${triple[$side]}-objdump
    objcopy=${triple[$side]}-objcopy
    for binary in "${binaries[@]}"; do
        name=$(basename "$binary")
        shipped=$work/package/$side/$name
        debug=$work/debug/$side/$name.debug
        [ -f "$shipped" ] && [ -f "$debug" ] || continue
        format=$($objdump -f "$shipped" | sed -n 's/.*file format //p')
        [ "$format" = "${pe_format[$side]}" ] || fail "$side/$name is $format"
        # Stripping removes the debug sections and adds the link; everything that loads stays.
        expected_sections=$( (sections "$objdump" "${build[$side]}/$binary" | grep -v '^\.debug_'
            echo .gnu_debuglink) | LC_ALL=C sort)
        [ "$(sections "$objdump" "$shipped" | LC_ALL=C sort)" = "$expected_sections" ] ||
            fail "$side/$name has sections $(sections "$objdump" "$shipped" | tr '\n' ' ')"
        sections "$objdump" "$debug" | grep -x .debug_info >/dev/null || fail "$side/$name.debug has no .debug_info"
        $objcopy --dump-section .gnu_debuglink="$work/link" "$shipped" 2>/dev/null ||
            { fail "$side/$name has no debug link"; continue; }
        link_name=$(tr '\0' '\n' <"$work/link" | head -n1)
        [ "$link_name" = "$name.debug" ] || fail "$side/$name links to \"$link_name\""
        link_crc=$(tail -c4 "$work/link" | od -An -tx1 | tr -d ' \n')
        [ "$link_crc" = "$(crc32_bytes "$debug")" ] ||
            fail "$side/$name's link holds CRC $link_crc, its .debug file has $(crc32_bytes "$debug")"
        # Its version resource (UTF-16 strings, each key followed by its value once the NULs
        # between them are gone) names the company, the copyright, the product and the version.
        $objcopy -O binary --only-section=.rsrc "$shipped" "$work/rsrc" 2>/dev/null
        resource=$(tr -d '\0' <"$work/rsrc" 2>/dev/null)
        for field in "CompanyNameOrvex Corporation" "LegalCopyrightCopyright (C) " \
            "ProductNameQL Silence Filter" "FileDescriptionQL Silence Filter" \
            "OriginalFilename$name" "ProductVersion$version.0"; do
            [[ $resource == *"$field"* ]] || fail "$side/$name's version resource has no \"$field\""
        done
        # A program carries its application manifest: run as the invoker, the current common
        # controls, aware of each monitor's DPI.
        if [[ $name == *.exe ]]; then
            for field in 'level="asInvoker"' 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
                'PerMonitorV2'; do
                [[ $resource == *"$field"* ]] || fail "$side/$name's application manifest has no $field"
            done
        fi
        # With the debug zip unpacked over the package, an address reads as a source line.
        cp "$debug" "$work/package/$side/"
        entry=$($objdump -f "$shipped" | sed -n 's/^start address //p')
        line=$(${triple[$side]}-addr2line -e "$shipped" "$entry")
        [[ $line != "??"* && $line == *:[1-9]* ]] || fail "$side/$name: its entry point $entry reads as \"$line\""
        rm -f "$work/package/$side/$name.debug"
    done
done

for side in x64 x86; do
    imports=$(bash "$here/../../scripts/check-imports.sh" "$work/package/$side" "${triple[$side]}") ||
        fail "a packaged $side binary imports more than system DLLs: $imports"
done

# The Windows Installer package.
if [ ! -f "$msi" ]; then
    fail "$msi was not written"
else
    msiinfo suminfo "$msi" | grep -x 'Template: x64;1033' >/dev/null || fail "the MSI is not a 64-bit package"
    msi_property() { msiinfo export "$msi" Property | tr -d '\r' | sed -n "s/^$1\t//p"; }
    [ "$(msi_property ProductVersion)" = "$version" ] || fail "the MSI's version is $(msi_property ProductVersion)"
    [ "$(msi_property ProductName)" = "QL Silence Filter" ] || fail "the MSI's name is $(msi_property ProductName)"
    [ "$(msi_property Manufacturer)" = "Orvex Corporation" ] || fail "the MSI's publisher is $(msi_property Manufacturer)"
    [ "$(msi_property ALLUSERS)" = 1 ] || fail "the MSI does not install per machine"
    msi_property SecureCustomProperties | grep 'CAPTURE_DEVICE' >/dev/null ||
        fail "CAPTURE_DEVICE does not reach the elevated install"
    msiinfo export "$msi" Upgrade | grep 'WIX_UPGRADE_DETECTED' >/dev/null || fail "the MSI has no upgrade entry"
    # An upgrade removes the older version before anything of the new one is installed.
    sequence=$(msiinfo export "$msi" InstallExecuteSequence | tr -d '\r')
    at() { awk -F'\t' -v a="$1" '$1 == a {print $3}' <<<"$sequence"; }
    [ "$(at RemoveExistingProducts)" -gt "$(at InstallValidate)" ] &&
        [ "$(at RemoveExistingProducts)" -lt "$(at InstallInitialize)" ] ||
        fail "RemoveExistingProducts ($(at RemoveExistingProducts)) is not between InstallValidate and InstallInitialize"
    # The registering programs run deferred (0x400) without impersonation (0x800); the undoing
    # ones as rollback (0x100) as well.
    actions=$(msiinfo export "$msi" CustomAction | tr -d '\r')
    for action in Register64 Register32 Unregister64 Unregister32 InstallDevice64 InstallDevice32 \
        RemoveDevice64 RemoveDevice32 UndoRegister64 UndoRegister32 UndoInstallDevice64 UndoInstallDevice32 \
        UndoClassKey64 UndoClassKey32 UndoPageClass64 UndoPageClass32 UndoFilterEntry64 UndoFilterEntry32 \
        UndoDeviceEntry64 UndoDeviceEntry32 ClearClassKey64 ClearClassKey32 ClearPageClass64 ClearPageClass32 \
        ClearFilterEntry64 ClearFilterEntry32 ClearDeviceEntry64 ClearDeviceEntry32; do
        type=$(awk -F'\t' -v a="$action" '$1 == a {print $2}' <<<"$actions")
        [ -n "$type" ] && [ $((type & 0xC00)) -eq $((0xC00)) ] ||
            fail "MSI action $action is not deferred and run as the system (type ${type:-missing})"
        [[ $action == Undo* ]] && { [ $((type & 0x100)) -ne 0 ] || fail "MSI action $action is not a rollback action (type $type)"; }
        [[ $action == Clear* ]] && { [ $((type & 0x100)) -eq 0 ] || fail "MSI action $action runs only in a rollback (type $type)"; }
    done
    # The dialogs a double-click shows, and a progress text for every deferred action.
    for dialog in WelcomeDlg MaintenanceDlg ProgressDlg ExitDlg UserExitDlg FatalErrorDlg; do
        msiinfo export "$msi" InstallUISequence | tr -d '\r' | grep -q "^$dialog"$'\t' ||
            fail "the MSI's interactive sequence does not show $dialog"
    done
    # Programs and Features: Change opens the maintenance dialog; the entry has its icon, its
    # comments and the installed README.txt.
    [ -z "$(msi_property ARPNOMODIFY)" ] || fail "Programs and Features would offer no Change"
    [ -n "$(msi_property ARPCOMMENTS)" ] || fail "the MSI has no ARPCOMMENTS"
    icon=$(msi_property ARPPRODUCTICON)
    # (msiinfo writes a binary table's streams to a folder of the table's name: in the work folder)
    (cd "$work" && msiinfo export "$msi" Icon) | tr -d '\r' | cut -f1 | grep -qx "${icon:-none}" ||
        fail "the MSI's ARPPRODUCTICON \"$icon\" is not in its Icon table"
    grep -q '^SetReadme'$'\t''[0-9]*'$'\t''ARPREADME'$'\t''\[INSTALLFOLDER64\]README.txt' <<<"$actions" ||
        fail "the MSI does not set ARPREADME to the installed README.txt"
    # In each dialog, each access key (the letter after &) marks one control only.
    duplicates=$(msiinfo export "$msi" Control | tr -d '\r' | awk -F'\t' 'NR > 3 {
            text = $10; gsub(/&&/, "", text)
            if (match(text, /&./)) print $1 " " tolower(substr(text, RSTART + 1, 1))
        }' | LC_ALL=C sort | uniq -d)
    [ -z "$duplicates" ] || fail "access keys used twice in one dialog (dialog, key): $duplicates"
    # What a user reads in the dialogs: what the product is for, not the programs it runs.
    grep -niE '\(regsvr32|qlprobe|qldevice|qllogview' <<<"$(msiinfo export "$msi" Control | tr -d '\r' | cut -f10)" &&
        fail "a dialog names the programs setup runs"
    grep -niE 'regsvr32|qlprobe|qldevice|qllogview' <<<"$(msiinfo export "$msi" ActionText | tr -d '\r' | cut -f2)" &&
        fail "a progress text names the programs setup runs"
    described=$(msiinfo export "$msi" ActionText | tr -d '\r' | awk -F'\t' 'NR > 3 && $2 != "" {print $1}')
    while IFS=$'\t' read -r action type _; do
        [[ $type =~ ^[0-9]+$ ]] && [ $((type & 0x400)) -ne 0 ] || continue
        grep -qx "$action" <<<"$described" || fail "MSI action $action has no progress text"
    done <<<"$actions"
    msiinfo suminfo "$msi" | grep -q '^Comments: A DirectShow source filter' ||
        fail "the MSI's summary comments are not the product's: $(msiinfo suminfo "$msi" | grep Comments)"
    # Every file of the zip but the scripts and the checksums, in the MSI's file table.
    files=$(msiinfo export "$msi" File | tr -d '\r' | awk -F'\t' 'NR > 3 {print $3}' | sed 's/.*|//' | LC_ALL=C sort)
    expected_msi=$(for f in "${expected[@]}"; do basename "$f"; done |
        grep -vxE 'SHA256SUMS|install.cmd|uninstall.cmd' | LC_ALL=C sort)
    [ "$files" = "$expected_msi" ] || fail "the MSI's files differ:"$'\n'"$(diff <(echo "$expected_msi") <(echo "$files"))"
fi

[ "$failures" -eq 0 ] && echo "package contents: all checks passed"
exit $((failures > 0))
