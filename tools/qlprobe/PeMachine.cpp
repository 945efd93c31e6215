#include "tools/qlprobe/PeMachine.h"

#include "util/win/UniqueHandle.h"

#include <windows.h>

#include <cwchar>
#include <vector>

namespace {

// Where the DOS header keeps the offset of the PE signature (e_lfanew).
constexpr size_t kPeOffsetField = 0x3C;
// The signature "PE\0\0", then the COFF header, whose first field is the machine.
constexpr size_t kSignatureSize = 4;
// A linker puts the PE header right after the DOS stub; no PE file of ours, nor of any toolchain
// in use, places it beyond the first 64 KiB.
constexpr DWORD kHeaderBytes = 64 * 1024;

uint32_t ReadLittleEndian(const uint8_t* bytes, size_t count) {
    uint32_t value = 0;
    for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

}  // namespace

std::optional<uint16_t> PeMachineOf(const uint8_t* bytes, size_t size) {
    if (size < kPeOffsetField + 4 || bytes[0] != 'M' || bytes[1] != 'Z') return std::nullopt;
    const size_t offset = ReadLittleEndian(bytes + kPeOffsetField, 4);
    // Compared as sizes left, so that no offset near the top of the range wraps.
    if (offset > size || size - offset < kSignatureSize + 2) return std::nullopt;
    const uint8_t* signature = bytes + offset;
    if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(ReadLittleEndian(signature + kSignatureSize, 2));
}

std::wstring PeMachineName(uint16_t machine) {
    if (machine == IMAGE_FILE_MACHINE_AMD64) return L"x64";
    if (machine == IMAGE_FILE_MACHINE_I386) return L"x86";
    wchar_t text[32];
    std::swprintf(text, sizeof text / sizeof text[0], L"other (%04X)", machine);
    return text;
}

std::optional<uint16_t> ReadPeMachine(const wchar_t* path) {
    const UniqueHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::vector<uint8_t> bytes(kHeaderBytes);
    DWORD read = 0;
    if (!ReadFile(file.Get(), bytes.data(), kHeaderBytes, &read, nullptr)) return std::nullopt;
    return PeMachineOf(bytes.data(), read);
}
