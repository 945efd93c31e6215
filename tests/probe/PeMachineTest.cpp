// The machine field read from a PE header, as qlprobe --machine prints it for install.cmd: every
// header that is cut short, points outside the bytes or lacks a signature is no PE file, and a
// well-formed one gives its machine wherever the header sits.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/qlprobe/PeMachine.h"

namespace {

// A DOS header whose e_lfanew is offset, and at that offset "PE\0\0" and the machine when they
// fit in a buffer of a sane size; size bytes in all (the signature and machine cut off where size
// ends).
std::vector<uint8_t> Header(uint32_t offset, uint16_t machine, size_t size) {
    const size_t end = size_t{offset} + 6;
    const bool written = offset >= 0x40 && end <= 0x100000;
    std::vector<uint8_t> bytes(written ? std::max(size, end) : std::max<size_t>(size, 0x40), 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<uint8_t>(offset >> (8 * i));
    if (written) {
        bytes[offset] = 'P';
        bytes[offset + 1] = 'E';
        bytes[offset + 4] = static_cast<uint8_t>(machine);
        bytes[offset + 5] = static_cast<uint8_t>(machine >> 8);
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace

TEST(PeMachine, ReadsTheMachineOfAWellFormedHeaderAndNothingElse) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::optional<uint16_t> machine;
    };
    std::vector<uint8_t> noMz = Header(0x80, IMAGE_FILE_MACHINE_AMD64, 0x100);
    noMz[0] = 'X';
    std::vector<uint8_t> badSignature = Header(0x80, IMAGE_FILE_MACHINE_AMD64, 0x100);
    badSignature[0x82] = 'X';
    const Case cases[] = {
        {"x64", Header(0x80, IMAGE_FILE_MACHINE_AMD64, 0x200), IMAGE_FILE_MACHINE_AMD64},
        {"x86", Header(0x80, IMAGE_FILE_MACHINE_I386, 0x200), IMAGE_FILE_MACHINE_I386},
        {"another machine", Header(0x80, 0xAA64, 0x200), uint16_t{0xAA64}},
        {"the header far in", Header(0x8000, IMAGE_FILE_MACHINE_I386, 0x8010),
         IMAGE_FILE_MACHINE_I386},
        {"the machine ending the bytes", Header(0x80, IMAGE_FILE_MACHINE_I386, 0x86),
         IMAGE_FILE_MACHINE_I386},
        {"cut inside the machine", Header(0x80, IMAGE_FILE_MACHINE_AMD64, 0x85), std::nullopt},
        {"cut before e_lfanew ends", Header(0x80, IMAGE_FILE_MACHINE_AMD64, 0x3F), std::nullopt},
        {"no bytes", {}, std::nullopt},
        {"no MZ", noMz, std::nullopt},
        {"no PE signature", badSignature, std::nullopt},
        {"e_lfanew past the end", Header(0x1000, IMAGE_FILE_MACHINE_AMD64, 0x200), std::nullopt},
        {"e_lfanew near the top of the range", Header(0xFFFFFFFE, IMAGE_FILE_MACHINE_AMD64, 0x200),
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.machine, PeMachineOf(c.bytes.data(), c.bytes.size())) << c.what;
    }
}

TEST(PeMachine, NamesTheTwoSidesAndShowsAnyOtherMachine) {
    EXPECT_EQ(L"x64", PeMachineName(IMAGE_FILE_MACHINE_AMD64));
    EXPECT_EQ(L"x86", PeMachineName(IMAGE_FILE_MACHINE_I386));
    EXPECT_EQ(L"other (AA64)", PeMachineName(0xAA64));
}

// The test program itself is a PE file of the build's own bitness; a path with no file is none.
TEST(PeMachine, ReadsAFileOfTheBuildsBitnessAndNoMissingFile) {
    wchar_t self[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, self, MAX_PATH));
    const uint16_t own = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    EXPECT_EQ(std::optional<uint16_t>(own), ReadPeMachine(self));
    EXPECT_EQ(std::nullopt, ReadPeMachine((std::wstring(self) + L".missing").c_str()));
}
