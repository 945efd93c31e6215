// The probe's reading of a filter's saved record, from bytes of the test's: the settings of every
// record the filter's Load takes, and "another kind" for every record it refuses, damaged ones
// included, rather than fields read from a record the filter would not load.
#include <gtest/gtest.h>

#include <windows.h>
#include <objidl.h>

#include <optional>
#include <vector>

#include "settings/SettingsRecord.h"
#include "tools/qlprobe/FilterSettings.h"
#include "util/win/ComPtr.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes RecordOf(const SilenceSettings& settings) {
    const SettingsRecord record = EncodeSettingsRecord(settings);
    return Bytes(record.begin(), record.end());
}

size_t Entry(uint32_t rate, uint16_t channels, uint16_t bits, bool isFloat = false) {
    const std::optional<size_t> entry = FindSilenceFormatByFields(rate, channels, bits, isFloat);
    EXPECT_TRUE(entry) << rate << "/" << channels << "/" << bits;
    return entry.value_or(0);
}

// `bytes` with the little-endian `value` of `width` bytes written at `offset`.
Bytes With(Bytes bytes, size_t offset, size_t width, uint32_t value) {
    for (size_t i = 0; i < width; ++i) bytes.at(offset + i) = static_cast<BYTE>(value >> (8 * i));
    return bytes;
}

KeptSettings KeptOf(const Bytes& bytes) {
    ComPtr<IStream> stream;
    EXPECT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    if (!stream) return {};
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
    }
    const LARGE_INTEGER zero{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    return KeptSettingsOfRecord(stream.Get());
}

}  // namespace

TEST(ProbeKeptSettings, ARecordIsReadAsTheFilterLoadsItAndADamagedOneIsOfAnotherKind) {
    using Record = KeptSettings::Record;
    const Bytes mono = RecordOf({Entry(44100, 1, 16), 441});
    Bytes newer = With(With(mono, QELO_SETTINGS_OFFSET_MINOR, 2, 3),
                       QELO_SETTINGS_OFFSET_BODY_BYTES, 4, QELO_SETTINGS_BODY_BYTES + 8);
    newer.insert(newer.end(), 8, 0xA5);
    struct Case {
        const char* name;
        Bytes bytes;
        Record record;
        std::optional<FormatRequest> format;
        std::optional<uint32_t> frames;
    };
    const Case cases[] = {
        {"nothing set", RecordOf({}), Record::Read, std::nullopt, std::nullopt},
        {"a format and frames", mono, Record::Read, FormatRequest{44100, 1, 16, false}, 441},
        {"a float format alone", RecordOf({Entry(48000, 2, 32, true), std::nullopt}), Record::Read,
         FormatRequest{48000, 2, 32, true}, std::nullopt},
        {"frames alone", RecordOf({std::nullopt, 77}), Record::Read, std::nullopt, 77},
        {"a later minor version with fields of its own", newer, Record::Read,
         FormatRequest{44100, 1, 16, false}, 441},
        {"empty", {}, Record::OtherKind, std::nullopt, std::nullopt},
        {"cut short", Bytes(mono.begin(), mono.end() - 1), Record::OtherKind, std::nullopt,
         std::nullopt},
        {"another magic", With(mono, QELO_SETTINGS_OFFSET_MAGIC, 1, 'R'), Record::OtherKind,
         std::nullopt, std::nullopt},
        {"another major version", With(mono, QELO_SETTINGS_OFFSET_MAJOR, 2, 2), Record::OtherKind,
         std::nullopt, std::nullopt},
        {"a body shorter than this version's",
         With(mono, QELO_SETTINGS_OFFSET_BODY_BYTES, 4, QELO_SETTINGS_BODY_BYTES - 1),
         Record::OtherKind, std::nullopt, std::nullopt},
        {"a rate off the table", With(mono, QELO_SETTINGS_OFFSET_RATE, 4, 44000), Record::OtherKind,
         std::nullopt, std::nullopt},
        {"an unknown sample kind", With(mono, QELO_SETTINGS_OFFSET_KIND, 2, 2), Record::OtherKind,
         std::nullopt, std::nullopt},
        {"zero frames set", With(mono, QELO_SETTINGS_OFFSET_FRAMES, 4, 0), Record::OtherKind,
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const KeptSettings kept = KeptOf(c.bytes);
        EXPECT_EQ(kept.record, c.record) << c.name;
        EXPECT_EQ(kept.format.has_value(), c.format.has_value()) << c.name;
        if (c.format && kept.format) {
            EXPECT_EQ(kept.format->rate, c.format->rate) << c.name;
            EXPECT_EQ(kept.format->channels, c.format->channels) << c.name;
            EXPECT_EQ(kept.format->bits, c.format->bits) << c.name;
            EXPECT_EQ(kept.format->isFloat, c.format->isFloat) << c.name;
        }
        EXPECT_EQ(kept.frames, c.frames) << c.name;
    }
}
