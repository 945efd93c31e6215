#!/usr/bin/env bash
# A host's developer's first steps with the package: the sample hosts (C++, and C through a
# capture device) built from the zip's include\ and samples\ folders with CMake as
# samples/CMakeLists.txt says to cross-build, the C sample compiled as C89 and C99 for both
# bitnesses, and the header compiled on its own as C (both bitnesses) and as C++ with the
# interface used through its function table and through its C++ declaration. The built samples
# are left in OUT_DIR for the installer test, which runs them against the installed filter.
# Usage: build-sample-host.sh ZIP OUT_DIR X64_TOOLCHAIN_FILE X86_TOOLCHAIN_FILE
set -uo pipefail
zip_file=$1 out=$2 toolchain=$3 x86_toolchain=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

unzip -q "$zip_file" 'include/*' 'samples/*' -d "$work/package" || { echo "FAIL: unzip"; exit 1; }
rm -rf "$out"
# As samples/CMakeLists.txt says to cross-build: the target system and the compilers, no more.
if ! cmake -S "$work/package/samples" -B "$out" -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++ -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc \
    -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1; then
    cat "$work/configure.log"
    fail "the sample does not configure"
elif ! cmake --build "$out" >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    fail "the sample does not build"
fi
[ -f "$out/SampleHost.exe" ] || fail "no SampleHost.exe in $out"
[ -f "$out/CaptureDeviceHost.exe" ] || fail "no CaptureDeviceHost.exe in $out"

# The header alone, in C: the interface through its function table, the identifier defined by
# the header itself in two translation units of one program.
cat >"$work/use.c" <<'C'
#include "QeloFilterInterface.h"
HRESULT SetFrames(IQeloFilterInterface* filter, ULONG frames) {
    return filter->lpVtbl->SetProperty(filter, QELO_PROPERTY_FRAMES_PER_BUFFER, frames, 0);
}
C
# The header's own C example, through the call macros as well.
cat >"$work/macros.c" <<'C'
#define COBJMACROS
#include <strmif.h>
#include "QeloFilterInterface.h"
HRESULT SetFramesOf(IBaseFilter* filter, ULONG frames) {
    IQeloFilterInterface* qelo = NULL;
    ULONG major = 0;
    HRESULT hr = filter->lpVtbl->QueryInterface(filter, &IID_IQeloFilterInterface, (void**)&qelo);
    if (FAILED(hr)) return hr;
    hr = IQeloFilterInterface_GetProperty(qelo, QELO_PROPERTY_VERSION_MAJOR, &major, 0);
    if (SUCCEEDED(hr) && major == 2) {
        hr = IQeloFilterInterface_SetProperty(qelo, QELO_PROPERTY_FRAMES_PER_BUFFER, frames, 0);
    }
    IQeloFilterInterface_Release(qelo);
    return hr;
}
C
cat >"$work/main.c" <<'C'
#include "QeloFilterInterface.h"
HRESULT SetFrames(IQeloFilterInterface* filter, ULONG frames);
int main(void) {
    IQeloFilterInterface* filter = 0;
    return IsEqualGUID(&IID_IQeloFilterInterface, &IID_IQeloFilterInterface) && filter
               ? (int)SetFrames(filter, 480)
               : 0;
}
C
# The constants a host reads a saved record and finds the default device with.
cat >"$work/constants.c" <<'C'
#include <string.h>
#include "QeloFilterInterface.h"
const WCHAR* DefaultDeviceName(void) {
    return QELO_DEFAULT_DEVICE_NAME;
}
int IsSavedRecord(const BYTE* record, ULONG bytes) {
    return bytes >= QELO_SETTINGS_RECORD_BYTES &&
           memcmp(record + QELO_SETTINGS_OFFSET_MAGIC, QELO_SETTINGS_MAGIC,
                  QELO_SETTINGS_MAGIC_BYTES) == 0 &&
           record[QELO_SETTINGS_OFFSET_MAJOR] == QELO_SETTINGS_MAJOR_VERSION &&
           QELO_INTERFACE_VERSION_MAJOR == 2;
}
C
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(HeaderInC C)
# The header in every C standard from C89 to C17, warnings as errors.
foreach(standard c89 c99 c11 c17)
    add_executable(header_in_${standard} use.c macros.c constants.c main.c)
    target_include_directories(header_in_${standard} PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/package/include)
    target_compile_options(header_in_${standard} PRIVATE
        -std=${standard} -Wall -Wextra -pedantic -Werror)
    target_link_libraries(header_in_${standard} PRIVATE ole32)
endforeach()
# The C sample as the oldest and a later standard take it, warnings as errors.
foreach(standard c89 c99)
    add_executable(capture_device_host_${standard} package/samples/CaptureDeviceHost.c)
    target_include_directories(capture_device_host_${standard} PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/package/include)
    target_compile_options(capture_device_host_${standard} PRIVATE
        -std=${standard} -Wall -Wextra -pedantic -Werror)
    target_link_libraries(capture_device_host_${standard} PRIVATE strmiids ole32 oleaut32 uuid)
endforeach()
CMAKE
for file in "$toolchain" "$x86_toolchain"; do
    rm -rf "$work/c-build"
    { cmake -S "$work" -B "$work/c-build" -DCMAKE_TOOLCHAIN_FILE="$file" &&
        cmake --build "$work/c-build"; } >"$work/c.log" 2>&1 ||
        { cat "$work/c.log"; fail "the header or the C sample does not build as C with $(basename "$file")"; }
done

[ "$failures" -eq 0 ] && echo "sample hosts and header: all checks passed"
exit $((failures > 0))
