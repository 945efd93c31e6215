// The record bytes: built from known times and threads, and as a collector and a debugger
// receive them from the real writer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "filter/LogTags.h"
#include "log/Log.h"
#include "log/LogContract.h"
#include "log/LogRecord.h"
#include "tests/log/LogTestSupport.h"

using namespace logtest;

namespace {

// The date fields stay zero: the expected texts hold the time of day alone, so a row needs just
// these four values.
SYSTEMTIME Time(WORD hour, WORD minute, WORD second, WORD millisecond) {
    SYSTEMTIME time{};
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = millisecond;
    return time;
}

std::string Suffix(int level, const std::string& module, const std::string& file, int line) {
    return " [L=" + std::to_string(level) + "][M=" + module + "][F=" + file + ": " +
           std::to_string(line) + "]\r\n";
}

// The first part as the writer keeps it when it had to cut: 3027 characters, untrimmed.
std::string CutFirstPart(const std::string& message) {
    // The limit counts the header too, so the room for the message depends on how many digits the
    // thread number has. With [t:0x1f4] the header takes 25 characters and 3002 of the message
    // stay. A shorter text comes back whole: 2999 characters behind that header make 3024.
    return (RecordHeader() + message).substr(0, 3027);
}

// An empty message: the blank after the thread field's colon is trimmed too.
std::string EmptyMessageRecord(int level, const std::string& file, int line) {
    const std::string header = RecordHeader();
    // The header ends in a blank and the suffix starts with one. Dropping the header's leaves a
    // single blank, as in "] : [L=6]".
    return header.substr(0, header.size() - 1) + Suffix(level, "MODULE", file, line);
}

}  // namespace

// The names the collector, the log switch's scripts and the records' readers know the log by,
// spelled out here rather than taken from the constants both ends share, so that a change to one
// of them fails here first (docs/pinned-texts.md lists them).
TEST(LogContractNames, StaySpelledAsTheirReadersKnowThem) {
    struct Case {
        const wchar_t* name;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {kLogPipeName, L"\\\\.\\pipe\\TVRA_Qelo_IP1"},
        {kLogSettingsKey, L"Software\\Orvex Corporation\\Orvex Qelo"},
        {kLogSettingsMakerKey, L"Software\\Orvex Corporation"},
        {kLogSettingsKeyName, L"Orvex Qelo"},
        {kFilterCallSite, L"AudioSrc::"},
        {kPinCallSite, L"Qelo Audio Pin::"},
    };
    for (const Case& c : cases) {
        // Wrapped in wstring so that the characters are compared; EXPECT_EQ on two wide pointers
        // would compare addresses.
        EXPECT_EQ(std::wstring(c.name), std::wstring(c.expected));
    }
    EXPECT_EQ(std::string(kFilterLogFile), "QLSilenceSource");
    EXPECT_EQ(std::string(kFilterLogModule), "MODULE");
}

// Calls the formatter directly with a given time and thread, so the whole record is known
// beforehand and nothing has to be masked. The writer tests below cannot do this, since their
// records carry the real clock.
TEST(LogRecordFormat, PrintsTimeThreadMessageAndSuffix) {
    struct Case {
        SYSTEMTIME time;
        DWORD thread;
        const char* file;
        int line;
        const char* module;
        int level;
        const char* text;
        const char* expected;
    };
    // Thread 500 prints as 0x1f4, in lower-case hex without padding, while the time fields are
    // padded: 7 milliseconds become 007. Level and line are signed, so INT_MIN and -1 keep their
    // minus sign. An empty text leaves one blank before [L=, and "failed. \r\n" loses its trailing
    // blank and line break.
    const Case cases[] = {
        {Time(9, 15, 2, 7), 500, "QLSilenceSource", 322, "MODULE", 6,
         "Qelo Audio Pin:: Leaving GetMediaType.",
         "09:15:02:007,[t:0x1f4] : Qelo Audio Pin:: Leaving GetMediaType. "
         "[L=6][M=MODULE][F=QLSilenceSource: 322]\r\n"},
        {Time(23, 59, 59, 999), 0xFFFFFFFF, "..\\Include\\QeloFilterInterface", -1, "MODULE",
         INT_MIN, "x",
         "23:59:59:999,[t:0xffffffff] : x [L=-2147483648][M=MODULE][F=QeloFilterInterface: "
         "-1]\r\n"},
        {Time(0, 0, 0, 0), 0, "f", 0, "", 7, "", "00:00:00:000,[t:0x0] : [L=7][M=][F=f: 0]\r\n"},
        {Time(10, 5, 30, 42), 0xABC, "QLSilenceSource", INT_MAX, "MODULE", 3, "failed. \r\n",
         "10:05:30:042,[t:0xabc] : failed. [L=3][M=MODULE][F=QLSilenceSource: 2147483647]\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        LogRecordBuffer record;
        const size_t length =
            LogFormatRecord(record, c.time, c.thread, c.file, c.line, c.module, c.level, c.text);
        EXPECT_EQ(std::string(c.expected), std::string(record));
        // The returned length leaves out the terminating zero. It is checked apart from the text
        // because a string built from the buffer would not show a wrong count.
        EXPECT_EQ(strlen(record), length);
    }
}

// Everything a record can be made of, written through every entry point, checked byte for byte
// as the collector reads it from the pipe and as the debugger output receives it.
TEST(LogRecordWriter, RecordsReachCollectorAndDebuggerByteForByte) {
    LoggingOn logging;
    // At 250 characters the module name alone outgrows the 227 kept of the suffix. " [L=6][M="
    // takes 9, so 218 of the m's remain, and the file, the line number and the closing CR LF are
    // lost.
    const std::string longModule(250, 'm');
    // Blanks follow the 3000 a's so that the cut falls among them when the header is short: behind
    // 25 header characters, 3000 a's and 2 blanks remain. If the record were trimmed after the
    // cut, those two would be missing.
    const std::string blanksAtCut = std::string(3000, 'a') + std::string(100, ' ');
    // This text and the next are longer than the 2999 characters that the printf-style and wide
    // entry points keep.
    const std::string printfLong(3100, 'b');
    const std::wstring wideLong(3100, L'w');
    // U+0101 does not fit in one byte. As the 3000th character it is still looked at, though just
    // 2999 would be kept, and the whole message comes out empty.
    const std::wstring wideBadAtLastChecked = std::wstring(2999, L'w') + L'\u0101';
    // One place further on, as the 3001st character, it is no longer looked at, and the first 2999
    // are written as usual.
    const std::wstring wideBadPastCut = std::wstring(3000, L'w') + L'\u0101';

    // write has to produce exactly one record, and expected is its full text with the time masked.
    // Records are matched to rows by position, so a row that wrote none or two would spoil the
    // count and shift the rows after it.
    struct Case {
        const char* what;
        std::function<void()> write;
        std::string expected;
    };
    const std::string src = "QLSilenceSource";
    // Lambdas that use the long texts above capture them by reference, so those strings have to
    // outlive the loop that runs the rows. LogWrite and LogInfo take their text literally, and
    // "%d" stays "%d"; the Format functions expand it, so "%d%%" with 50 gives "50%". A high byte
    // survives inside a message, as \xFF does before the "!", but at the end it counts as a
    // negative value and is trimmed.
    const Case cases[] = {
        // Trim: trailing bytes that read as signed values up to 32 go; inner ones stay.
        {"plain", [] { LogWrite("QLSilenceSource", 322, "MODULE", 6, "Leaving GetMediaType."); },
         ExpectedRecord("Leaving GetMediaType.", 6, "MODULE", src, 322)},
        {"trailing CR LF blanks", [] { LogWrite("QLSilenceSource", 1, "MODULE", 6, "line\r\n  "); },
         ExpectedRecord("line", 6, "MODULE", src, 1)},
        {"trailing tab", [] { LogWrite("QLSilenceSource", 1, "MODULE", 6, "tab\t"); },
         ExpectedRecord("tab", 6, "MODULE", src, 1)},
        {"trailing high byte", [] { LogWrite("QLSilenceSource", 1, "MODULE", 6, "high\xE9"); },
         ExpectedRecord("high", 6, "MODULE", src, 1)},
        {"trailing mix", [] { LogWrite("QLSilenceSource", 1, "MODULE", 6, "mix \x80\xFF \r\n"); },
         ExpectedRecord("mix", 6, "MODULE", src, 1)},
        {"inner breaks", [] { LogWrite("QLSilenceSource", 1, "MODULE", 6, "a\r\nb."); },
         ExpectedRecord("a\r\nb.", 6, "MODULE", src, 1)},
        {"empty", [] { LogWrite("QLSilenceSource", 2, "MODULE", 6, ""); },
         EmptyMessageRecord(6, src, 2)},
        {"only line break", [] { LogWrite("QLSilenceSource", 2, "MODULE", 6, "\r\n"); },
         EmptyMessageRecord(6, src, 2)},
        {"text, not a format", [] { LogWrite("QLSilenceSource", 3, "MODULE", 6, "100% %s %n"); },
         ExpectedRecord("100% %s %n", 6, "MODULE", src, 3)},
        // Cuts.
        {"first part cut at 3027, untrimmed",
         [&] { LogWrite("QLSilenceSource", 4, "MODULE", 6, blanksAtCut.c_str()); },
         CutFirstPart(blanksAtCut) + Suffix(6, "MODULE", src, 4)},
        {"suffix cut at 227", [&] { LogWrite("QLSilenceSource", 5, longModule.c_str(), 6, "m"); },
         RecordHeader() + "m" + Suffix(6, longModule, src, 5).substr(0, 227)},
        // File component.
        {"relative path", [] { LogWrite("..\\Include\\QeloFilterInterface", 6, "MODULE", 7, "c"); },
         ExpectedRecord("c", 7, "MODULE", "QeloFilterInterface", 6)},
        {"full path", [] { LogWrite("C:\\src\\filter\\QLSilenceSource.cpp", 6, "MODULE", 6, "c"); },
         ExpectedRecord("c", 6, "MODULE", "QLSilenceSource.cpp", 6)},
        {"backslash among last three", [] { LogWrite("abcdef\\xy", 6, "MODULE", 6, "c"); },
         ExpectedRecord("c", 6, "MODULE", "abcdef\\xy", 6)},
        {"backslash fourth from end", [] { LogWrite("abcdefg\\xyz", 6, "MODULE", 6, "c"); },
         ExpectedRecord("c", 6, "MODULE", "xyz", 6)},
        {"backslash first", [] { LogWrite("\\abcdef", 6, "MODULE", 6, "c"); },
         ExpectedRecord("c", 6, "MODULE", "\\abcdef", 6)},
        {"backslash second", [] { LogWrite("a\\bcd", 6, "MODULE", 6, "c"); },
         ExpectedRecord("c", 6, "MODULE", "bcd", 6)},
        {"slash is no separator", [] { LogWrite("src/filter/x.cpp", 6, "MODULE", 6, "c"); },
         ExpectedRecord("c", 6, "MODULE", "src/filter/x.cpp", 6)},
        {"empty file", [] { LogWrite("", 6, "MODULE", 6, "c"); },
         ExpectedRecord("c", 6, "MODULE", "", 6)},
        // Levels are printed, never selected.
        {"level 3", [] { LogWrite("QLSilenceSource", 7, "MODULE", 3, "lvl"); },
         ExpectedRecord("lvl", 3, "MODULE", src, 7)},
        {"level 7", [] { LogWrite("QLSilenceSource", 7, "MODULE", 7, "lvl"); },
         ExpectedRecord("lvl", 7, "MODULE", src, 7)},
        {"level 0", [] { LogWrite("QLSilenceSource", 7, "MODULE", 0, "lvl"); },
         ExpectedRecord("lvl", 0, "MODULE", src, 7)},
        {"level -1", [] { LogWrite("QLSilenceSource", 7, "MODULE", -1, "lvl"); },
         ExpectedRecord("lvl", -1, "MODULE", src, 7)},
        {"level 1000", [] { LogWrite("QLSilenceSource", 7, "MODULE", 1000, "lvl"); },
         ExpectedRecord("lvl", 1000, "MODULE", src, 7)},
        // Wide text by code point.
        {"wide Latin-1",
         [] { LogWriteW("QLSilenceSource", 8, "MODULE", 6, L"caf\u00e9 cr\u00e8me \u00ff!"); },
         ExpectedRecord("caf\xE9 cr\xE8me \xFF!", 6, "MODULE", src, 8)},
        {"wide above U+00FF", [] { LogWriteW("QLSilenceSource", 8, "MODULE", 6, L"ok \u0101 no"); },
         EmptyMessageRecord(6, src, 8)},
        {"wide cut at 2999",
         [&] { LogWriteW("QLSilenceSource", 8, "MODULE", 6, wideLong.c_str()); },
         CutFirstPart(std::string(2999, 'w')) + Suffix(6, "MODULE", src, 8)},
        {"wide bad 3000th char",
         [&] { LogWriteW("QLSilenceSource", 8, "MODULE", 6, wideBadAtLastChecked.c_str()); },
         EmptyMessageRecord(6, src, 8)},
        {"wide bad past 3000",
         [&] { LogWriteW("QLSilenceSource", 8, "MODULE", 6, wideBadPastCut.c_str()); },
         CutFirstPart(std::string(2999, 'w')) + Suffix(6, "MODULE", src, 8)},
        {"LogInfoW", [] { LogInfoW("QLSilenceSource", 9, "MODULE", L"info \u00e9."); },
         ExpectedRecord("info \xE9.", 6, "MODULE", src, 9)},
        // printf-style entry points.
        {"LogWriteFormat",
         [] {
             LogWriteFormat("QLSilenceSource", 10, "MODULE", 3, "%s failed: 0x%08x",
                            "SetProperties", 0x80004005u);
         },
         ExpectedRecord("SetProperties failed: 0x80004005", 3, "MODULE", src, 10)},
        {"LogWriteFormat cut at 2999",
         [&] { LogWriteFormat("QLSilenceSource", 10, "MODULE", 3, "%s", printfLong.c_str()); },
         CutFirstPart(std::string(2999, 'b')) + Suffix(3, "MODULE", src, 10)},
        {"LogWriteFormatW wide %s",
         [] { LogWriteFormatW("QLSilenceSource", 11, "MODULE", 7, L"%s=%d", L"wide", 5); },
         ExpectedRecord("wide=5", 7, "MODULE", src, 11)},
        {"LogWriteFormatW cut at 2999",
         [&] { LogWriteFormatW("QLSilenceSource", 11, "MODULE", 7, L"%s", wideLong.c_str()); },
         CutFirstPart(std::string(2999, 'w')) + Suffix(7, "MODULE", src, 11)},
        {"LogInfo", [] { LogInfo("QLSilenceSource", 12, "MODULE", "info %d"); },
         ExpectedRecord("info %d", 6, "MODULE", src, 12)},
        {"LogInfoFormat", [] { LogInfoFormat("QLSilenceSource", 13, "MODULE", "%d%%", 50); },
         ExpectedRecord("50%", 6, "MODULE", src, 13)},
        {"LogInfoFormatW",
         [] { LogInfoFormatW("QLSilenceSource", 14, "MODULE", L"Pin %s ok.", L"\u00e9"); },
         ExpectedRecord("Pin \xE9 ok.", 6, "MODULE", src, 14)},
        {"LogInfoFormatW above U+00FF",
         [] { LogInfoFormatW("QLSilenceSource", 14, "MODULE", L"%s", L"\u20ac"); },
         EmptyMessageRecord(6, src, 14)},
        // Null texts print as the C runtime prints them.
        {"null arguments", [] { LogWrite(nullptr, 15, nullptr, 6, nullptr); },
         ExpectedRecord("(null)", 6, "(null)", "(null)", 15)},
    };

    // One thread writes the rows in table order, and the checks below rely on that order to pair
    // record i with row i.
    for (const Case& c : cases) c.write();

    const size_t count = std::size(cases);
    // Piped records arrive on a collector thread and have to be waited for. The debugger side has
    // no such delay, as its handler runs on the thread that puts the text out.
    ASSERT_TRUE(logging.collector.WaitForCount(count));
    const auto piped = logging.collector.Records();
    const auto debugged = logging.debugOutput.Records();
    // The wait is also content with more than count records, so equality is checked here, before
    // the loop indexes both lists.
    ASSERT_EQ(count, piped.size());
    ASSERT_EQ(count, debugged.size());
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].what);
        // The clock cannot be known in advance, so MaskTime puts the placeholder of the expected
        // texts in its place. A malformed time gets a BADTIME prefix instead and fails here.
        EXPECT_EQ(cases[i].expected, MaskTime(piped[i]));
        // Compared without masking, so both receivers must have been given the same time as well.
        EXPECT_EQ(piped[i], debugged[i]) << "the debugger must get the same bytes";
    }
}

// The first record also opens the pipe connection and the second goes through wide formatting;
// system calls on either path could replace the thread's last error. One check after both catches
// a change by either.
TEST(LogRecordWriter, LeavesTheCallersLastErrorAlone) {
    LoggingOn logging;
    SetLastError(1234);
    LogWrite("QLSilenceSource", 1, "MODULE", 6, "first record connects");
    LogInfoFormatW("QLSilenceSource", 2, "MODULE", L"%s", L"second");
    // Read before the wait below, whose own system calls could change the value.
    EXPECT_EQ(1234u, GetLastError());
    // Shows that both records really went out; with the log off, an unchanged last error would
    // prove nothing.
    EXPECT_TRUE(logging.collector.WaitForCount(2));
}
