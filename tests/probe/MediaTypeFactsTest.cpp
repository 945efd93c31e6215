// What the probe reads from a media type: the audio format a host takes from it (or none), which
// requested fields it fits, and the facts of a connected type; over hand-made types of each kind,
// with no graph.
#include <gtest/gtest.h>

#include <dshow.h>
#include <uuids.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/qlprobe/MediaTypeFacts.h"
#include "tests/probe/TestWaveFormat.h"

namespace {

// A media type over a format block it owns.
struct TestType {
    std::vector<BYTE> block;
    AM_MEDIA_TYPE type{};

    TestType(const GUID& major, const GUID& subtype, const GUID& formatType, const void* format,
             size_t bytes)
        : block(static_cast<const BYTE*>(format), static_cast<const BYTE*>(format) + bytes) {
        type.majortype = major;
        type.subtype = subtype;
        type.formattype = formatType;
        type.cbFormat = static_cast<ULONG>(block.size());
        type.pbFormat = block.empty() ? nullptr : block.data();
    }
};

TestType Pcm(const WAVEFORMATEX& wave, size_t bytes = sizeof(WAVEFORMATEX)) {
    return TestType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &wave, bytes);
}

TestType Extensible(const GUID& subtype, DWORD rate, WORD channels, WORD bits, DWORD mask) {
    WAVEFORMATEXTENSIBLE extensible{};
    extensible.Format = Wave(WAVE_FORMAT_EXTENSIBLE, rate, channels, bits);
    extensible.Format.cbSize = sizeof(extensible) - sizeof(WAVEFORMATEX);
    extensible.Samples.wValidBitsPerSample = bits;
    extensible.dwChannelMask = mask;
    return TestType(MEDIATYPE_Audio, subtype, FORMAT_WaveFormatEx, &extensible, sizeof(extensible));
}

}  // namespace

// Only an audio type whose block holds a whole WAVEFORMATEX is an audio format; float is read
// from the subtype, and the channel mask only from a whole WAVEFORMATEXTENSIBLE.
TEST(MediaTypeFacts, AnAudioFormatIsReadOnlyFromAWholeWaveFormat) {
    const WAVEFORMATEX pcm = Wave(WAVE_FORMAT_PCM, 44100, 1, 16);
    const WAVEFORMATEX ieee = Wave(WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 32);
    // The extensible tag over a block too short for the rest: a plain WAVEFORMATEX.
    const WAVEFORMATEX shortExtensible = Wave(WAVE_FORMAT_EXTENSIBLE, 48000, 2, 16);
    VIDEOINFOHEADER video{};
    struct Case {
        const char* name;
        TestType type;
        std::optional<AudioFormat> expected;
    };
    const Case cases[] = {
        {"PCM", Pcm(pcm), AudioFormat{pcm, false, false, 0}},
        {"float",
         TestType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, &ieee,
                  sizeof(ieee)),
         AudioFormat{ieee, true, false, 0}},
        {"extensible PCM", Extensible(MEDIASUBTYPE_PCM, 96000, 6, 24, 0x3F),
         AudioFormat{Wave(WAVE_FORMAT_EXTENSIBLE, 96000, 6, 24), false, true, 0x3F}},
        {"extensible float", Extensible(MEDIASUBTYPE_IEEE_FLOAT, 48000, 8, 32, 0x63F),
         AudioFormat{Wave(WAVE_FORMAT_EXTENSIBLE, 48000, 8, 32), true, true, 0x63F}},
        {"extensible tag, short block", Pcm(shortExtensible),
         AudioFormat{shortExtensible, false, false, 0}},
        {"a WAVEFORMAT of 16 bytes", Pcm(pcm, sizeof(WAVEFORMAT) + 2), std::nullopt},
        {"no block", Pcm(pcm, 0), std::nullopt},
        {"video",
         TestType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, &video, sizeof(video)),
         std::nullopt},
        {"a wave block under another major type",
         TestType(MEDIATYPE_Stream, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &pcm, sizeof(pcm)),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AudioFormat> read = AudioFormatOf(c.type.type);
        ASSERT_EQ(c.expected.has_value(), read.has_value());
        if (!read) continue;
        const WAVEFORMATEX& wave = read->wave;
        const WAVEFORMATEX& want = c.expected->wave;
        EXPECT_EQ(want.wFormatTag, wave.wFormatTag);
        EXPECT_EQ(want.nSamplesPerSec, wave.nSamplesPerSec);
        EXPECT_EQ(want.nChannels, wave.nChannels);
        EXPECT_EQ(want.wBitsPerSample, wave.wBitsPerSample);
        EXPECT_EQ(want.nAvgBytesPerSec, wave.nAvgBytesPerSec);
        EXPECT_EQ(c.expected->isFloat, read->isFloat);
        EXPECT_EQ(c.expected->extensible, read->extensible);
        EXPECT_EQ(c.expected->channelMask, read->channelMask);
    }
}

// A field left out matches any value; bits name integer PCM unless the request says float, so
// "32" and "32f" never pick the same capability.
TEST(MediaTypeFacts, AFormatFitsTheFieldsARequestNames) {
    const AudioFormat pcm16{Wave(WAVE_FORMAT_PCM, 44100, 1, 16), false, false, 0};
    const AudioFormat pcm32{Wave(WAVE_FORMAT_EXTENSIBLE, 48000, 2, 32), false, true, 0x3};
    const AudioFormat float32{Wave(WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 32), true, false, 0};
    struct Case {
        FormatRequest wanted;
        bool pcm16, pcm32, float32;
    };
    const Case cases[] = {
        {{0, 0, 0, false}, true, true, true},       {{44100, 0, 0, false}, true, false, false},
        {{0, 2, 0, false}, false, true, true},      {{0, 0, 16, false}, true, false, false},
        {{0, 0, 32, false}, false, true, false},    {{0, 0, 32, true}, false, false, true},
        {{48000, 2, 32, true}, false, false, true}, {{44100, 2, 16, false}, false, false, false},
    };
    for (const Case& c : cases) {
        const std::wstring request = FormatRequestText(c.wanted);
        SCOPED_TRACE(std::string(request.begin(), request.end()));
        EXPECT_EQ(c.pcm16, FitsRequest(pcm16, c.wanted));
        EXPECT_EQ(c.pcm32, FitsRequest(pcm32, c.wanted));
        EXPECT_EQ(c.float32, FitsRequest(float32, c.wanted));
    }
}

// A connected type's identifiers and size are read whatever it is; its WAVEFORMATEX whenever the
// format type says the block is one, from 16 bytes up (cbSize then reads 0), and never past the
// block.
TEST(MediaTypeFacts, AConnectedTypeGivesItsIdentifiersAndItsWaveFormat) {
    WAVEFORMATEX pcm = Wave(WAVE_FORMAT_PCM, 44100, 1, 16);
    pcm.cbSize = 0x5A5A;  // beyond a 16-byte block: must not be read
    const TestType whole = Pcm(pcm);
    const TestType shortBlock = Pcm(pcm, sizeof(WAVEFORMAT) + 2);
    const TestType tooShort = Pcm(pcm, sizeof(WAVEFORMAT));
    VIDEOINFOHEADER video{};
    const TestType other(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, &video,
                         sizeof(video));

    const MediaTypeFacts facts = ReadMediaType(whole.type);
    EXPECT_TRUE(facts.majorType == MEDIATYPE_Audio);
    EXPECT_TRUE(facts.subtype == MEDIASUBTYPE_PCM);
    EXPECT_TRUE(facts.formatType == FORMAT_WaveFormatEx);
    EXPECT_EQ(sizeof(WAVEFORMATEX), facts.formatBytes);
    ASSERT_TRUE(facts.wave);
    EXPECT_EQ(0, std::memcmp(&pcm, &*facts.wave, sizeof(pcm)));

    const MediaTypeFacts read16 = ReadMediaType(shortBlock.type);
    ASSERT_TRUE(read16.wave);
    EXPECT_EQ(44100u, read16.wave->nSamplesPerSec);
    EXPECT_EQ(16, read16.wave->wBitsPerSample);
    EXPECT_EQ(0, read16.wave->cbSize);

    EXPECT_FALSE(ReadMediaType(tooShort.type).wave);
    const MediaTypeFacts videoFacts = ReadMediaType(other.type);
    EXPECT_TRUE(videoFacts.majorType == MEDIATYPE_Video);
    EXPECT_EQ(sizeof(VIDEOINFOHEADER), videoFacts.formatBytes);
    EXPECT_FALSE(videoFacts.wave);

    // A type that claims a block but carries none is read as having no format.
    AM_MEDIA_TYPE claimed = whole.type;
    claimed.pbFormat = nullptr;
    EXPECT_FALSE(ReadMediaType(claimed).wave);
    EXPECT_FALSE(AudioFormatOf(claimed));
}
