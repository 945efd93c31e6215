// The format table on its own: what it holds and in which order, how each entry is described,
// which types it recognises, and the arithmetic every format's stream is built from.
#include "format/SilenceFormat.h"

#include "baseclasses/MediaType.h"

#include <uuids.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <iterator>
#include <set>

namespace {

WAVEFORMATEXTENSIBLE BlockOf(const CMediaType& mt) {
    WAVEFORMATEXTENSIBLE block;
    std::memset(&block, 0, sizeof(block));
    std::memcpy(&block, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof(block)));
    return block;
}

}  // namespace

// The table's rule, over the axes the table is made from: each combination of a rate, a channel
// count and a sample type is in it exactly once, nothing else is, and the default comes first.
TEST(SilenceFormatTable, HoldsEveryRateChannelCountAndSampleOnceDefaultFirst) {
    using namespace silenceformats;
    const size_t combinations = std::size(kRates) * std::size(kChannels) * std::size(kSamples);
    EXPECT_EQ(kSilenceFormatTable.size(), combinations);
    EXPECT_TRUE(kSilenceFormatTable[0] == kDefaultSilenceFormat);
    for (uint32_t rate : kRates) {
        for (uint16_t channels : kChannels) {
            for (const Sample& sample : kSamples) {
                const PcmFormat f{channels, sample.bits, rate, sample.isFloat};
                EXPECT_EQ(std::count(kSilenceFormatTable.begin(), kSilenceFormatTable.end(), f), 1)
                    << rate << "/" << channels << "/" << sample.bits << (sample.isFloat ? "f" : "");
            }
        }
    }
}

// A capture host matches the fields it was given against the entries in order and takes the
// first that fits; the fields it left open must come out as the default's.
TEST(SilenceFormatTable, FirstEntryFittingSomeFieldsHasTheDefaultsForTheRest) {
    struct Case {
        uint32_t rate;  // 0: not named
        uint16_t channels;
        uint16_t bits;
        PcmFormat expected;
    } cases[] = {
        {0, 0, 0, {2, 16, 48000}},     {44100, 0, 0, {2, 16, 44100}},
        {8000, 0, 0, {2, 16, 8000}},   {0, 1, 0, {1, 16, 48000}},
        {0, 8, 0, {8, 16, 48000}},     {0, 0, 24, {2, 24, 48000}},
        {0, 0, 8, {2, 8, 48000}},      {0, 0, 32, {2, 32, 48000}},  // integer before float
        {16000, 1, 0, {1, 16, 16000}}, {96000, 0, 24, {2, 24, 96000}},
        {0, 6, 32, {6, 32, 48000}},    {192000, 8, 32, {8, 32, 192000}},
        {11025, 1, 8, {1, 8, 11025}},
    };
    for (const Case& c : cases) {
        const PcmFormat* first = nullptr;
        for (const PcmFormat& f : kSilenceFormatTable) {
            if ((c.rate && f.framesPerSecond != c.rate) ||
                (c.channels && f.channels != c.channels) || (c.bits && f.bitsPerSample != c.bits)) {
                continue;
            }
            first = &f;
            break;
        }
        ASSERT_NE(first, nullptr) << c.rate << "/" << c.channels << "/" << c.bits;
        EXPECT_TRUE(*first == c.expected)
            << c.rate << "/" << c.channels << "/" << c.bits << " gave " << first->framesPerSecond
            << "/" << first->channels << "/" << first->bitsPerSample;
    }
}

TEST(SilenceFormatTable, EachEntryIsDescribedAsWindowsAudioDescribesIt) {
    struct Case {
        PcmFormat format;
        ULONG blockBytes;
        WORD tag;
        const GUID* subtype;
        DWORD mask;  // extensible only
    } cases[] = {
        {{2, 16, 48000}, 18, WAVE_FORMAT_PCM, &MEDIASUBTYPE_PCM, 0},
        {{1, 8, 8000}, 18, WAVE_FORMAT_PCM, &MEDIASUBTYPE_PCM, 0},
        {{2, 32, 48000, true}, 18, WAVE_FORMAT_IEEE_FLOAT, &MEDIASUBTYPE_IEEE_FLOAT, 0},
        {{1, 32, 16000, true}, 18, WAVE_FORMAT_IEEE_FLOAT, &MEDIASUBTYPE_IEEE_FLOAT, 0},
        {{1, 24, 48000}, 40, WAVE_FORMAT_EXTENSIBLE, &MEDIASUBTYPE_PCM, 0x4},
        {{2, 32, 44100}, 40, WAVE_FORMAT_EXTENSIBLE, &MEDIASUBTYPE_PCM, 0x3},
        {{4, 16, 48000}, 40, WAVE_FORMAT_EXTENSIBLE, &MEDIASUBTYPE_PCM, 0x33},
        {{6, 24, 96000}, 40, WAVE_FORMAT_EXTENSIBLE, &MEDIASUBTYPE_PCM, 0x3F},
        {{8, 32, 192000, true}, 40, WAVE_FORMAT_EXTENSIBLE, &MEDIASUBTYPE_IEEE_FLOAT, 0x63F},
        {{4, 8, 22050}, 40, WAVE_FORMAT_EXTENSIBLE, &MEDIASUBTYPE_PCM, 0x33},
    };
    for (const Case& c : cases) {
        const PcmFormat& f = c.format;
        SCOPED_TRACE(std::to_string(f.framesPerSecond) + "/" + std::to_string(f.channels) + "/" +
                     std::to_string(f.bitsPerSample) + (f.isFloat ? "f" : ""));
        CMediaType mt;
        ASSERT_EQ(MakeSilenceMediaType(f, &mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Audio));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, *c.subtype));
        EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
        ASSERT_EQ(mt.cbFormat, c.blockBytes);
        const WAVEFORMATEXTENSIBLE block = BlockOf(mt);
        EXPECT_EQ(block.Format.wFormatTag, c.tag);
        EXPECT_EQ(block.Format.cbSize, c.blockBytes - 18);
        if (c.blockBytes == 40) {
            EXPECT_EQ(block.Samples.wValidBitsPerSample, f.bitsPerSample);
            EXPECT_EQ(block.dwChannelMask, c.mask);
            EXPECT_TRUE(IsEqualGUID(block.SubFormat, *c.subtype));
        }
    }
    // Every entry: consistent figures, and found again as itself.
    for (size_t i = 0; i < kSilenceFormatTable.size(); ++i) {
        const PcmFormat& f = kSilenceFormatTable[i];
        CMediaType mt;
        ASSERT_EQ(MakeSilenceMediaType(f, &mt), S_OK) << i;
        const WAVEFORMATEXTENSIBLE block = BlockOf(mt);
        EXPECT_EQ(block.Format.nBlockAlign, f.channels * f.bitsPerSample / 8) << i;
        EXPECT_EQ(block.Format.nAvgBytesPerSec, f.framesPerSecond * block.Format.nBlockAlign) << i;
        EXPECT_EQ(FindSilenceFormat(mt), std::optional<size_t>(i)) << i;
    }
}

TEST(SilenceFormatTable, TypesThatAreNotExactlyAnEntryAreNotFound) {
    using Change = void (*)(CMediaType & mt, WAVEFORMATEXTENSIBLE & block);
    struct Case {
        const char* what;
        PcmFormat format;
        Change change;
    } cases[] = {
        {"block align",
         {2, 16, 44100},
         [](CMediaType&, WAVEFORMATEXTENSIBLE& b) { b.Format.nBlockAlign = 2; }},
        {"byte rate",
         {2, 16, 44100},
         [](CMediaType&, WAVEFORMATEXTENSIBLE& b) { b.Format.nAvgBytesPerSec = 192000; }},
        {"a rate off the table",
         {2, 16, 44100},
         [](CMediaType&, WAVEFORMATEXTENSIBLE& b) {
             b.Format.nSamplesPerSec = 12000;
             b.Format.nAvgBytesPerSec = 48000;
         }},
        {"valid bits",
         {6, 24, 96000},
         [](CMediaType&, WAVEFORMATEXTENSIBLE& b) { b.Samples.wValidBitsPerSample = 20; }},
        {"mask against channels",
         {6, 24, 96000},
         [](CMediaType&, WAVEFORMATEXTENSIBLE& b) { b.dwChannelMask = 0x63F; }},
        {"extension size",
         {6, 24, 96000},
         [](CMediaType&, WAVEFORMATEXTENSIBLE& b) { b.Format.cbSize = 0; }},
        {"float subformat under PCM",
         {6, 24, 96000},
         [](CMediaType&, WAVEFORMATEXTENSIBLE& b) { b.SubFormat = MEDIASUBTYPE_IEEE_FLOAT; }},
        {"PCM subtype for float",
         {2, 32, 48000, true},
         [](CMediaType& mt, WAVEFORMATEXTENSIBLE&) { mt.SetSubtype(&MEDIASUBTYPE_PCM); }},
        {"video",
         {2, 16, 48000},
         [](CMediaType& mt, WAVEFORMATEXTENSIBLE&) { mt.SetType(&MEDIATYPE_Video); }},
        {"short block",
         {6, 24, 96000},
         [](CMediaType& mt, WAVEFORMATEXTENSIBLE&) { mt.cbFormat = 18; }},
    };
    for (const Case& c : cases) {
        CMediaType mt;
        ASSERT_EQ(MakeSilenceMediaType(c.format, &mt), S_OK) << c.what;
        WAVEFORMATEXTENSIBLE block = BlockOf(mt);
        c.change(mt, block);
        ASSERT_TRUE(mt.SetFormat(reinterpret_cast<const BYTE*>(&block), mt.cbFormat)) << c.what;
        EXPECT_EQ(FindSilenceFormat(mt), std::nullopt) << c.what;
    }
    CMediaType mt;
    ASSERT_EQ(MakeSilenceMediaType(kDefaultSilenceFormat, &mt), S_OK);
    AM_MEDIA_TYPE missing = mt;  // a shallow copy that declares a block it does not have
    missing.pbFormat = nullptr;
    EXPECT_EQ(FindSilenceFormat(missing), std::nullopt);
}

TEST(SilenceFormatTable, BufferSilenceAndFrameArithmeticOfEachKind) {
    struct Case {
        PcmFormat format;
        uint32_t defaultBufferBytes;  // 10 ms in whole frames, truncated
        uint8_t silence;
        uint32_t bytesOf480Frames;
    } cases[] = {
        {{2, 16, 48000}, 1920, 0x00, 1920},    {{2, 16, 44100}, 1764, 0x00, 1920},
        {{1, 8, 8000}, 80, 0x80, 480},         {{1, 8, 11025}, 110, 0x80, 480},
        {{2, 16, 22050}, 880, 0x00, 1920},     {{6, 24, 96000}, 17280, 0x00, 8640},
        {{8, 32, 192000}, 61440, 0x00, 15360}, {{2, 32, 48000, true}, 3840, 0x00, 3840},
        {{4, 8, 176400}, 7056, 0x80, 1920},
    };
    for (const Case& c : cases) {
        const PcmFormat& f = c.format;
        EXPECT_EQ(f.DefaultBufferBytes(), c.defaultBufferBytes) << f.framesPerSecond;
        EXPECT_EQ(f.DefaultBufferBytes() % f.BlockAlign(), 0u) << f.framesPerSecond;
        EXPECT_EQ(f.SilenceByte(), c.silence) << f.framesPerSecond;
        EXPECT_EQ(FramesToBytes(480, f), c.bytesOf480Frames) << f.framesPerSecond;
    }
}

// What a buffer filled from a sample holds: whole frames, at most what is wanted and what the
// sample has room for, and nothing at all when not one frame fits.
TEST(SilenceFormatTable, ABufferHoldsWholeFramesOrNothing) {
    struct Case {
        uint32_t wanted, room, frame, bytes;
    } cases[] = {
        {1920, 1920, 4, 1920}, {1920, 4000, 4, 1920}, {1920, 1000, 4, 1000},
        {1920, 1003, 4, 1000}, {1920, 3, 4, 0},       {2, 1920, 6, 0},
        {8, 8, 24, 0},         {1920, 0, 4, 0},       {1920, 1920, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WholeFramesFor(c.wanted, c.room, c.frame), c.bytes)
            << c.wanted << " " << c.room << " " << c.frame;
    }
}

TEST(SilenceFormatTable, StreamPositionIsTheExactQuotientForAnyRateAndCount) {
    struct Case {
        uint32_t bytesPerSecond;
        uint64_t bytes;
        REFERENCE_TIME position;
    } cases[] = {
        {176400, 1, 56},  // 44.1 kHz stereo 16-bit
        {176400, 1764, 100000},
        {176400, 4294967296ull, 243478871655},  // 2^32 bytes, no wrap
        {176400, 4294967297ull, 243478871712},
        {11025, 1, 907},  // 11 025 Hz mono 8-bit
        {11025, 110, 99773},
        {11025, 4294967295ull, 3895661945578},
        {11025, 4294967296ull, 3895661946485},
        {1536000, 4294967296ull, 27962026666},       // 192 kHz 8 channels 8-bit
        {6144000, 1099511627779ull, 1789569706671},  // 192 kHz 8 channels 32-bit, 2^40 bytes
        {192000, 192000ull * 86400 * 365, 315360000000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamPositionOf(c.bytes, c.bytesPerSecond), c.position)
            << c.bytesPerSecond << " " << c.bytes;
    }
}

// The capabilities a host lists: with a format chosen, that one first and every other entry
// once, in the table's order; with none, the table as it is.
TEST(SilenceFormatTable, CapabilitiesListTheChosenEntryFirstAndEveryOtherOnce) {
    const size_t last = kSilenceFormatTable.size() - 1;
    struct Case {
        size_t capability;
        std::optional<size_t> chosen;
        size_t entry;
    } cases[] = {
        {0, std::nullopt, 0},
        {1, std::nullopt, 1},
        {last, std::nullopt, last},
        {0, 0, 0},
        {1, 0, 1},
        {last, 0, last},
        {0, 1, 1},
        {1, 1, 0},
        {2, 1, 2},
        {0, 5, 5},
        {1, 5, 0},
        {5, 5, 4},
        {6, 5, 6},
        {0, last, last},
        {1, last, 0},
        {last, last, last - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CapabilityEntry(c.capability, c.chosen), c.entry)
            << c.capability << " " << c.chosen.value_or(SIZE_MAX);
    }
    // The rule over whole lists: a permutation of the table, the chosen entry first, the rest in
    // the table's order.
    for (const std::optional<size_t> chosen :
         {std::optional<size_t>{}, std::optional<size_t>{0}, std::optional<size_t>{1},
          std::optional<size_t>{last / 2}, std::optional<size_t>{last}}) {
        std::set<size_t> seen;
        size_t previous = 0;
        for (size_t i = 0; i < kSilenceFormatTable.size(); ++i) {
            const size_t entry = CapabilityEntry(i, chosen);
            ASSERT_LE(entry, last);
            EXPECT_TRUE(seen.insert(entry).second) << "listed twice: " << entry;
            if (i == 0) {
                EXPECT_EQ(entry, chosen.value_or(0));
            } else if (i > 1) {
                EXPECT_GT(entry, previous) << i;
            }
            previous = entry;
        }
        EXPECT_EQ(seen.size(), kSilenceFormatTable.size());
    }
}
