// Hex dumps and last-error texts as the collector receives them.
#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

#include "log/Log.h"
#include "log/LogDump.h"
#include "log/LogLastError.h"
#include "tests/log/LogTestSupport.h"

using namespace logtest;

namespace {

// 17 bytes: printable ones, a percent sign, 0x80, 0x7F, 0x1F, a blank and one byte on line 2.
const unsigned char kSeventeen[17] = {'H', 'i', ' ', '%', 's', 0x80, 0x7F, 0x1F, 0x20,
                                      '~', 'A', 'B', 'C', 'D', 'E',  'F',  'G'};

// Byte i holds i modulo 256, so the values start again at 00 from offset 256; the expected lines
// past that offset rely on this.
std::vector<unsigned char> Counting(size_t size) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

// getline drops the line feeds, and one at the very end adds no empty line, so the count is that
// of the dump's visible lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Pads a short last line: each absent byte takes three characters, two digits and a blank, so one
// byte on the line leaves 15 * 3 = 45.
std::string Blanks(size_t count) {
    return std::string(count, ' ');
}

// The one record a call writes.
std::string OnlyRecord(LoggingOn& logging) {
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. The test goes on after a failure, hence the check for an empty list below.
    EXPECT_TRUE(logging.collector.WaitForCount(1));
    const auto records = logging.collector.Records();
    EXPECT_EQ(1u, records.size());
    return records.empty() ? std::string() : records[0];
}

}  // namespace

TEST(LogHexDump, SeventeenBytesMakeTwoLines) {
    LoggingOn logging;
    LogHexDump("QLSilenceSource", 70, "MODULE", kSeventeen, sizeof(kSeventeen));
    // The writer trims the dump's last line feed; the blank-filled line 2 ends in its character.
    const std::string expected =
        "0000 48 69 20 25 73 80 7f 1f 20 7e 41 42 43 44 45 46  Hi %s... ~ABCDEF\n"
        "0010 47 " +
        Blanks(45) + " G";
    // The call passes no level; the record is expected to carry 6.
    EXPECT_EQ(ExpectedRecord(expected, 6, "MODULE", "QLSilenceSource", 70),
              MaskTime(OnlyRecord(logging)));
}

// This form differs from LogHexDump in its layout: a colon follows the offset and one blank, not
// two, precedes the characters.
TEST(LogHexDumpLevel, SeventeenBytesMakeTwoLines) {
    LoggingOn logging;
    LogHexDumpLevel("QLSilenceSource", 71, "MODULE", kSeventeen, sizeof(kSeventeen), 3);
    const std::string expected =
        "0000: 48 69 20 25 73 80 7f 1f 20 7e 41 42 43 44 45 46 Hi %s... ~ABCDEF\n"
        "0010: 47 " +
        Blanks(45) + "G";
    EXPECT_EQ(ExpectedRecord(expected, 3, "MODULE", "QLSilenceSource", 71),
              MaskTime(OnlyRecord(logging)));
}

TEST(LogHexDump, ZeroBytesStillWriteOneEmptyRecord) {
    LoggingOn logging;
    LogHexDump("QLSilenceSource", 72, "MODULE", kSeventeen, 0);
    LogHexDumpLevel("QLSilenceSource", 73, "MODULE", nullptr, 0, 7);
    // Fatal, because both records are indexed below.
    ASSERT_TRUE(logging.collector.WaitForCount(2));
    const auto records = logging.collector.Records();
    EXPECT_EQ("", RecordMessage(records[0]));
    EXPECT_EQ("", RecordMessage(records[1]));
    EXPECT_NE(std::string::npos, records[1].find("[L=7]"));
}

TEST(LogHexDump, FourHundredBytesShowTwentyLines) {
    LoggingOn logging;
    const auto bytes = Counting(400);
    LogHexDump("QLSilenceSource", 74, "MODULE", bytes.data(), 400);
    const auto lines = Lines(RecordMessage(OnlyRecord(logging)));
    // 400 bytes would fill 25 lines; the dump ends after 20, that is 320 bytes.
    ASSERT_EQ(20u, lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        char offset[8];
        snprintf(offset, sizeof(offset), "%04zx ", i * 16);
        EXPECT_EQ(offset, lines[i].substr(0, 5));
        // 5 for the offset and its blank, 16 * 3 for the bytes, 1 more blank and 16 characters
        // make 70.
        EXPECT_EQ(70u, lines[i].size()) << "every line is full";
    }
    // The last line starts at 19 * 16 = 304 = 0x0130, where the counting bytes have wrapped: 304 -
    // 256 = 0x30, the character 0.
    EXPECT_EQ("0130 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f  0123456789:;<=>?",
              lines.back());
    EXPECT_EQ("0080 80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f  ................", lines[8]);
}

TEST(LogHexDumpLevel, ThousandBytesShowFortyOneLines) {
    LoggingOn logging;
    const auto bytes = Counting(1000);
    LogHexDumpLevel("QLSilenceSource", 75, "MODULE", bytes.data(), 1000, 6);
    const auto lines = Lines(RecordMessage(OnlyRecord(logging)));
    // 1000 bytes would need 63 lines; this form ends after 41, so its last offset is 40 * 16 = 640
    // = 0x0280, where the byte is 640 - 512 = 0x80.
    ASSERT_EQ(41u, lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        char offset[8];
        snprintf(offset, sizeof(offset), "%04zx:", i * 16);
        EXPECT_EQ(offset, lines[i].substr(0, 5));
    }
    EXPECT_EQ("0280: 80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f ................",
              lines.back());
    EXPECT_EQ("0020: 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f  !\"#$%&'()*+,-./", lines[2]);
}

TEST(LogLastError, WritesCodeAndSystemTextOnOneLine) {
    LoggingOn logging;
    SetLastError(ERROR_FILE_NOT_FOUND);
    LogLastError("QLSilenceSource", 80, "MODULE");
    // Logging must leave the caller's last error as it was. This is read before the wait for the
    // record, whose own system calls could change the value.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // Wine's text for code 2 ends in a line break, which becomes two blanks inside the quotes.
    EXPECT_EQ(ExpectedRecord("GetLastError returned: 0x00000002: 'File not found.  '", 6, "MODULE",
                             "QLSilenceSource", 80),
              MaskTime(OnlyRecord(logging)));
}

TEST(LogLastError, CodeWithoutTextPrintsSignedDecimal) {
    LoggingOn logging;
    // Bit 29 marks an application-defined code, for which the system has no text. As a signed
    // 32-bit number it is 3758101044 - 4294967296 = -536866252.
    SetLastError(0xE0001234);
    LogLastError("QLSilenceSource", 81, "MODULE");
    EXPECT_EQ(ExpectedRecord("GetLastError returned: -536866252 (no further information)", 6,
                             "MODULE", "QLSilenceSource", 81),
              MaskTime(OnlyRecord(logging)));
}
