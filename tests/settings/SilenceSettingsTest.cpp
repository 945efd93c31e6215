// The settings hosts keep, as plain values: the format text a device entry holds, the stream
// record's layout and codec, and a device entry's values read into settings and written back.
#include "settings/DeviceEntryValues.h"
#include "settings/SettingsRecord.h"
#include "settings/SilenceSettings.h"
#include "tests/common/TestPropertyBag.h"
#include "tests/settings/SettingsCases.h"

#include <vfwmsgs.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using qltest::Bytes;
using qltest::Entry;
using qltest::RecordBytes;
using qltest::TestPropertyBag;

}  // namespace

TEST(SilenceSettingsText, FormatsAreNamedByEveryFieldAndOnlyTableEntriesParse) {
    for (size_t i = 0; i < kSilenceFormatTable.size(); ++i) {
        const std::wstring text = SilenceFormatText(kSilenceFormatTable[i]);
        EXPECT_EQ(ParseSilenceFormatText(text), std::optional<size_t>(i)) << i;
    }
    struct Case {
        const wchar_t* text;
        std::optional<size_t> entry;
    };
    const Case cases[] = {
        {L"48000/2/16", 0},
        {L"44100/1/16", Entry(44100, 1, 16)},
        {L"96000/6/24", Entry(96000, 6, 24)},
        {L"48000/2/32", Entry(48000, 2, 32)},
        {L"48000/2/32f", Entry(48000, 2, 32, true)},
        {L"48000/2/32F", Entry(48000, 2, 32, true)},
        {L"", std::nullopt},
        {L"48000/2", std::nullopt},
        {L"48000/2/16/1", std::nullopt},
        {L"44100/3/16", std::nullopt},   // no such channel count
        {L"44100/1/12", std::nullopt},   // no such sample size
        {L"12345/1/16", std::nullopt},   // no such rate
        {L"48000/2/16f", std::nullopt},  // float comes in 32 bits only
        {L"44100//16", std::nullopt},
        {L"/1/16", std::nullopt},
        {L"-44100/1/16", std::nullopt},
        {L" 44100/1/16", std::nullopt},
        {L"44100/1/16x", std::nullopt},
        {L"4294967296/1/16", std::nullopt},
        {L"0000044100/1/16", std::nullopt},  // ten digits: refused rather than read
    };
    for (const Case& c : cases) EXPECT_EQ(ParseSilenceFormatText(c.text), c.entry) << c.text;
}

TEST(SilenceSettingsText, DecimalNumbersAreDigitsAloneWithinTheirLength) {
    struct Case {
        const wchar_t* text;
        size_t maxDigits;
        std::optional<uint64_t> value;
    } cases[] = {
        {L"0", 9, 0},
        {L"44100", 9, 44100},
        {L"000000001", 9, 1},
        {L"999999999", 9, 999999999},
        {L"1000000000", 9, std::nullopt},             // one digit too many
        {L"18446744073709551615", 30, std::nullopt},  // never more than 19 digits
        {L"9999999999999999999", 19, 9999999999999999999ull},
        {L"", 9, std::nullopt},
        {L"-1", 9, std::nullopt},
        {L"+1", 9, std::nullopt},
        {L" 1", 9, std::nullopt},
        {L"1 ", 9, std::nullopt},
        {L"0x10", 9, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDecimal(c.text, c.maxDigits), c.value) << c.text;
    }
}

TEST(SilenceSettingsText, FrameCountsADeviceEntryMayCarry) {
    const PcmFormat& stereo16 = kDefaultSilenceFormat;
    const PcmFormat& mono8 = kSilenceFormatTable[Entry(8000, 1, 8)];
    const PcmFormat& wide = kSilenceFormatTable[Entry(192000, 8, 32)];
    struct Case {
        uint64_t frames;
        const PcmFormat* format;
        bool usable;
    };
    const Case cases[] = {
        {0, &stereo16, false},
        {1, &stereo16, true},
        {480, &stereo16, true},
        {(uint64_t{1} << 30) / 4, &stereo16, true},
        {(uint64_t{1} << 30) / 4 + 1, &stereo16, false},
        {uint64_t{1} << 30, &mono8, true},
        {(uint64_t{1} << 30) + 1, &mono8, false},
        {(uint64_t{1} << 30) / 32, &wide, true},
        {(uint64_t{1} << 30) / 32 + 1, &wide, false},
        // 2^32 frames of 4 bytes wrap to 0 in 32 bits; counted in 64 they are far too many.
        {uint64_t{1} << 32, &stereo16, false},
        {0xFFFFFFFFu, &mono8, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUsableFramesPerBuffer(c.frames, *c.format), c.usable) << c.frames;
    }
}

// The documented layout, byte for byte, and every entry of the table through a round trip.
TEST(SilenceSettingsRecord, LayoutIsTheDocumentedOneAndEveryFormatRoundTrips) {
    const Bytes expected = {'Q',  'L',  'S', 'S', 1, 0, 0, 0, 20, 0, 0, 0,  // header
                            3,    0,    0,   0,                             // flags
                            0x44, 0xAC, 0,   0,                             // 44100 Hz
                            1,    0,    16,  0,   0, 0, 0, 0,               // 1 ch, 16 bits
                            0xB9, 0x01, 0,   0};                            // 441 frames
    EXPECT_EQ(RecordBytes({Entry(44100, 1, 16), 441}), expected);
    const Bytes none = RecordBytes({});
    EXPECT_TRUE(std::all_of(none.begin() + 12, none.end(), [](BYTE b) { return b == 0; }));
    for (size_t i = 0; i < kSilenceFormatTable.size(); ++i) {
        const SilenceSettings settings{i, static_cast<uint32_t>(i + 1)};
        const Bytes record = RecordBytes(settings);
        BYTE header[kSettingsHeaderBytes];
        BYTE body[kSettingsBodyBytes];
        std::memcpy(header, record.data(), sizeof(header));
        std::memcpy(body, record.data() + sizeof(header), sizeof(body));
        uint32_t bodyBytes = 0;
        ASSERT_EQ(ReadSettingsHeader(header, &bodyBytes), S_OK);
        EXPECT_EQ(bodyBytes, kSettingsBodyBytes);
        SilenceSettings read;
        ASSERT_EQ(DecodeSettingsBody(body, &read), S_OK);
        EXPECT_EQ(read, settings) << i;
    }
}

// Settings are checked whole before anything changes: frames against the format chosen, or with
// none chosen against the table's smallest frame (one byte), since the graph may choose any entry;
// in a larger format a buffer then holds as many frames as one allocator may.
TEST(SilenceSettingsRecord, FramesAreCheckedInTheFormatTheyAreFor) {
    const uint32_t oneGiB = static_cast<uint32_t>(kMaxAllocatorBytes);
    struct Case {
        const char* name;
        SilenceSettings settings;
        bool applicable;
    };
    const Case cases[] = {
        {"nothing set", {}, true},
        {"a format alone", {Entry(192000, 8, 32, true), std::nullopt}, true},
        {"1 GiB of one-byte frames, no format", {std::nullopt, oneGiB}, true},
        {"more, no format", {std::nullopt, oneGiB + 1}, false},
        {"the most frames DWORD holds, no format", {std::nullopt, 0xFFFFFFFFu}, false},
        {"1 GiB in 8000/1/8", {Entry(8000, 1, 8), oneGiB}, true},
        {"1 GiB of one-byte frames in 8000/8/32f", {Entry(8000, 8, 32, true), oneGiB}, false},
        {"the most 8000/8/32f holds", {Entry(8000, 8, 32, true), oneGiB / 32}, true},
        {"one more", {Entry(8000, 8, 32, true), oneGiB / 32 + 1}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AreApplicableSettings(c.settings), c.applicable) << c.name;
    // A count kept for a smaller format fills one allocator at most, in whole frames.
    struct Fill {
        uint32_t frames;
        uint32_t rate;
        uint16_t channels, bits;
        uint32_t bytes;
    };
    const Fill fills[] = {
        {480, 48000, 2, 16, 1920},
        {oneGiB / 4, 48000, 2, 16, oneGiB},
        {oneGiB / 4 + 1, 48000, 2, 16, oneGiB},
        {500000000, 48000, 2, 16, oneGiB},
        {0xFFFFFFFFu, 96000, 6, 24, oneGiB / 18 * 18},
        {0xFFFFFFFFu, 8000, 1, 8, oneGiB},
    };
    for (const Fill& b : fills) {
        EXPECT_EQ(
            BufferBytesOfFrames(b.frames, kSilenceFormatTable[Entry(b.rate, b.channels, b.bits)]),
            b.bytes)
            << b.frames << " frames of " << b.rate << "/" << b.channels << "/" << b.bits;
    }
}

// What a device entry's values ask for, a row per shape of values: unusable ones make the whole
// entry the defaults and are named as the log record names them, a count that is no number before
// a value that names nothing usable; a frame count is taken as given (the filter's path judges it).
TEST(DeviceEntryValues, EachShapeOfValuesGivesItsSettingsOrNamesTheUnusableOne) {
    struct Case {
        const char* name;
        EntryValues values;
        SilenceSettings expected;
        const wchar_t* unusable;
        HRESULT refusal;
    };
    const std::wstring format = kBagFormatValue, frames = kBagFramesValue;
    const Case cases[] = {
        {"no values", {}, {}, L"", S_OK},
        {"a format", {{format, L"44100/1/16"}}, {Entry(44100, 1, 16), std::nullopt}, L"", S_OK},
        {"frames", {{frames, 100u}}, {std::nullopt, 100}, L"", S_OK},
        {"both",
         {{format, L"48000/2/32f"}, {frames, 480u}},
         {Entry(48000, 2, 32, true), 480},
         L"",
         S_OK},
        {"another value only", {{L"FriendlyName", L"QL Silence Filter"}}, {}, L"", S_OK},
        {"zero frames, as given", {{frames, 0u}}, {std::nullopt, 0}, L"", S_OK},
        {"too many frames, as given",
         {{format, L"8000/1/8"}, {frames, 3u << 29}},
         {Entry(8000, 1, 8), 3u << 29},
         L"",
         S_OK},
        {"a format off the table",
         {{format, L"44100/3/16"}, {frames, 441u}},
         {},
         L"SilenceFormat \"44100/3/16\"",
         VFW_E_INVALIDMEDIATYPE},
        {"a format with no text form",
         {{format, L"(not text)"}},
         {},
         L"SilenceFormat \"(not text)\"",
         VFW_E_INVALIDMEDIATYPE},
        {"a format held as a count",
         {{format, 441u}},
         {},
         L"SilenceFormat 441",
         VFW_E_INVALIDMEDIATYPE},
        {"frames that are no number",
         {{format, L"44100/1/16"}, {frames, NotACount{}}},
         {},
         L"SilenceFramesPerBuffer (not a number)",
         E_INVALIDARG},
        {"frames that are no number name them before a bad format",
         {{format, L"44100/3/16"}, {frames, NotACount{}}},
         {},
         L"SilenceFramesPerBuffer (not a number)",
         E_INVALIDARG},
        {"frames held as text",
         {{frames, L"441"}},
         {},
         L"SilenceFramesPerBuffer \"441\"",
         E_INVALIDARG},
    };
    for (const Case& c : cases) {
        const EntrySettings read = ReadEntrySettings(c.values);
        EXPECT_EQ(read.settings, c.expected) << c.name;
        EXPECT_EQ(read.unusable, c.unusable) << c.name;
        EXPECT_EQ(read.refusal, c.refusal) << c.name;
    }
}

// Every setting a filter may hold goes out as values that give it back whole; unset settings
// give no values at all (an entry installed without options holds none).
TEST(DeviceEntryValues, TheValuesOfSettingsGiveTheSameSettingsBack) {
    EXPECT_TRUE(EntryValuesOf({}).empty());
    for (size_t i = 0; i < kSilenceFormatTable.size(); ++i) {
        for (const std::optional<uint32_t> frames : {std::optional<uint32_t>{}, {1u}, {480u}}) {
            const SilenceSettings settings{i, frames};
            const EntrySettings read = ReadEntrySettings(EntryValuesOf(settings));
            EXPECT_EQ(read.settings, settings) << i;
            EXPECT_EQ(read.unusable, L"") << i;
        }
    }
    const EntrySettings framesOnly = ReadEntrySettings(EntryValuesOf({std::nullopt, 441}));
    EXPECT_EQ(framesOnly.settings, (SilenceSettings{std::nullopt, 441}));
}

// The texts others read: the log's records (an unusable entry, a loaded one) and qldevice's
// install and list lines, spelled out.
TEST(DeviceEntryValues, ValuesAreWordedAsTheLogAndQldeviceSayThem) {
    struct Case {
        EntryValues values;
        const wchar_t* named;   // an entry the filter could not apply
        const wchar_t* logged;  // the loaded entry's record
        const wchar_t* said;    // qldevice install's "its ..." line
        const wchar_t* listedFormat;
        const wchar_t* listedFrames;
    };
    const std::wstring format = kBagFormatValue, frames = kBagFramesValue;
    const Case cases[] = {
        {{},
         L"",
         L"format (none), frames per buffer 0",
         L"format 48000/2/16 (the default; hosts may ask for another), frames per buffer 10 ms of "
         L"the format (the default)",
         L"48000/2/16 (the default; hosts may ask for another)",
         L"10 ms of the format (the default)"},
        {{{format, L"44100/1/16"}},
         L"SilenceFormat \"44100/1/16\"",
         L"format 44100/1/16, frames per buffer 0",
         L"format 44100/1/16, frames per buffer 10 ms of the format (the default)",
         L"44100/1/16",
         L"10 ms of the format (the default)"},
        {{{frames, 4410u}},
         L"SilenceFramesPerBuffer 4410",
         L"format (none), frames per buffer 4410",
         L"format 48000/2/16 (the default; hosts may ask for another), frames per buffer 4410",
         L"48000/2/16 (the default; hosts may ask for another)",
         L"4410"},
        {{{format, L"8000/1/8"}, {frames, 1610612736u}},
         L"SilenceFormat \"8000/1/8\" with SilenceFramesPerBuffer 1610612736",
         L"format 8000/1/8, frames per buffer 1610612736",
         L"format 8000/1/8, frames per buffer 1610612736",
         L"8000/1/8",
         L"1610612736"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.logged));
        EXPECT_EQ(NamedEntryValues(c.values), c.named);
        EXPECT_EQ(EntryValuesSentence(c.values, UnsetValues::NoneOrZero), c.logged);
        EXPECT_EQ(EntryValuesSentence(c.values, UnsetValues::RowsDefault), c.said);
        std::vector<std::wstring> listed;
        for (const EntryValueRow& row : EntryValueRows()) {
            listed.push_back(std::wstring(row.listKey) + L" " + ListedEntryValue(c.values, row));
        }
        EXPECT_EQ(listed, (std::vector<std::wstring>{std::wstring(L"format: ") + c.listedFormat,
                                                     std::wstring(L"frames: ") + c.listedFrames}));
    }
}

// A bag's values as a device entry's registry key gives them, each read as its row's type: a
// DWORD over 2^31 (a negative VT_I4) is the unsigned count, a text under the frames' name is
// converted, a value of no text form reads as text that names nothing, one of no count form as
// NotACount; values of other names are not the entry's settings.
TEST(DeviceEntryValues, ABagsValuesAreReadAsTheirRowsTypes) {
    struct Case {
        const char* name;
        std::map<std::wstring, std::wstring> texts;
        std::map<std::wstring, LONG> numbers;
        std::set<std::wstring> nulls;
        EntryValues expected;
    };
    const std::wstring format = kBagFormatValue, frames = kBagFramesValue;
    const Case cases[] = {
        {"nothing", {}, {}, {}, {}},
        {"another value only", {{L"FriendlyName", L"QL Silence Filter"}}, {}, {}, {}},
        {"a text and a DWORD",
         {{format, L"44100/1/16"}},
         {{frames, 441}},
         {},
         {{format, L"44100/1/16"}, {frames, 441u}}},
        {"a DWORD over 2^31",
         {},
         {{frames, static_cast<LONG>(0xC0000000u)}},
         {},
         {{frames, 0xC0000000u}}},
        {"a count given as text", {{frames, L"441"}}, {}, {}, {{frames, 441u}}},
        {"a format given as a number", {}, {{format, 441}}, {}, {{format, L"441"}}},
        {"values of no text or count form",
         {},
         {},
         {format, frames},
         {{format, L"(not text)"}, {frames, NotACount{}}}},
    };
    for (const Case& c : cases) {
        TestPropertyBag bag;
        bag.texts = c.texts;
        bag.numbers = c.numbers;
        bag.nulls = c.nulls;
        EXPECT_EQ(ReadEntryValues(&bag), c.expected) << c.name;
    }
}

// A host reads a saved record with the host header's constants alone and finds every field.
TEST(SilenceSettingsRecord, TheHostHeadersConstantsFindEachField) {
    const Bytes record = RecordBytes({Entry(96000, 6, 24), 960});
    ASSERT_EQ(record.size(), size_t{QELO_SETTINGS_RECORD_BYTES});
    const auto get16 = [&](size_t at) {
        return static_cast<uint32_t>(record[at] | record[at + 1] << 8);
    };
    const auto get32 = [&](size_t at) { return get16(at) | get16(at + 2) << 16; };
    EXPECT_EQ(std::memcmp(record.data() + QELO_SETTINGS_OFFSET_MAGIC, QELO_SETTINGS_MAGIC,
                          QELO_SETTINGS_MAGIC_BYTES),
              0);
    struct Field {
        const char* name;
        size_t offset;
        size_t bytes;
        uint32_t value;
    } fields[] = {
        {"major", QELO_SETTINGS_OFFSET_MAJOR, 2, QELO_SETTINGS_MAJOR_VERSION},
        {"minor", QELO_SETTINGS_OFFSET_MINOR, 2, QELO_SETTINGS_MINOR_VERSION},
        {"body", QELO_SETTINGS_OFFSET_BODY_BYTES, 4, QELO_SETTINGS_BODY_BYTES},
        {"flags", QELO_SETTINGS_OFFSET_FLAGS, 4,
         QELO_SETTINGS_FLAG_FORMAT | QELO_SETTINGS_FLAG_FRAMES},
        {"rate", QELO_SETTINGS_OFFSET_RATE, 4, 96000},
        {"channels", QELO_SETTINGS_OFFSET_CHANNELS, 2, 6},
        {"bits", QELO_SETTINGS_OFFSET_BITS, 2, 24},
        {"kind", QELO_SETTINGS_OFFSET_KIND, 2, QELO_SETTINGS_KIND_PCM},
        {"reserved", QELO_SETTINGS_OFFSET_RESERVED, 2, 0},
        {"frames", QELO_SETTINGS_OFFSET_FRAMES, 4, 960},
    };
    for (const Field& f : fields) {
        EXPECT_EQ(f.bytes == 2 ? get16(f.offset) : get32(f.offset), f.value) << f.name;
    }
    EXPECT_EQ(QELO_SETTINGS_OFFSET_FLAGS + QELO_SETTINGS_BODY_BYTES, QELO_SETTINGS_RECORD_BYTES);
    const Bytes floats = RecordBytes({Entry(48000, 2, 32, true), std::nullopt});
    EXPECT_EQ(floats[QELO_SETTINGS_OFFSET_KIND], QELO_SETTINGS_KIND_FLOAT);
    EXPECT_EQ(floats[QELO_SETTINGS_OFFSET_FLAGS], QELO_SETTINGS_FLAG_FORMAT);
}
