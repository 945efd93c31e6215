// The audio formats of the silence filter, described once: the table the pin offers (through
// IAMStreamConfig and its media type list) and the record every figure of a format is read from
// (the media type and its format block, bytes per frame and per second, the default buffer, the
// stream position of a byte count, the silence byte), so that none of them can drift from the
// others. Plain data and functions, used on any thread.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

class CMediaType;

// Uncompressed audio: interleaved frames of one sample per channel, integer PCM (unsigned at
// 8 bits, signed above) or 32-bit IEEE float.
struct PcmFormat {
    uint16_t channels;
    uint16_t bitsPerSample;
    uint32_t framesPerSecond;
    bool isFloat = false;

    // Bytes of one frame: one sample for each channel.
    constexpr uint16_t BlockAlign() const {
        return static_cast<uint16_t>(channels * bitsPerSample / 8u);
    }
    constexpr uint32_t BytesPerSecond() const { return framesPerSecond * BlockAlign(); }
    // 10 ms in whole frames, truncated (110 frames at 11 025 Hz, 220 at 22 050 Hz).
    constexpr uint32_t DefaultBufferBytes() const { return framesPerSecond / 100u * BlockAlign(); }
    // The value of silence, repeated in every byte: 8-bit PCM is unsigned, centred on 0x80;
    // the signed and the float samples are all-zero bytes.
    constexpr uint8_t SilenceByte() const { return bitsPerSample == 8 && !isFloat ? 0x80 : 0x00; }
    // As Windows' own audio stack describes them: a plain WAVEFORMATEX up to two channels of 8
    // or 16 bits or float, a WAVEFORMATEXTENSIBLE for more channels or wider integers.
    constexpr bool IsExtensible() const { return channels > 2 || (!isFloat && bitsPerSample > 16); }
    // The standard speaker layout of the channel count (mono, stereo, quad, 5.1, 7.1).
    constexpr DWORD ChannelMask() const {
        switch (channels) {
            case 1:
                return SPEAKER_FRONT_CENTER;
            case 2:
                return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
            case 4:
                return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT |
                       SPEAKER_BACK_RIGHT;
            case 6:
                return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER |
                       SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
            case 8:
                return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER |
                       SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT |
                       SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
            default:
                return 0;
        }
    }
    constexpr bool operator==(const PcmFormat& other) const {
        return channels == other.channels && bitsPerSample == other.bitsPerSample &&
               framesPerSecond == other.framesPerSecond && isFloat == other.isFloat;
    }
};

// The default format: the type a host that asks for nothing gets.
inline constexpr PcmFormat kDefaultSilenceFormat{2, 16, 48000};
static_assert(kDefaultSilenceFormat.BlockAlign() == 4);
static_assert(kDefaultSilenceFormat.BytesPerSecond() == 192000);
static_assert(kDefaultSilenceFormat.DefaultBufferBytes() == 1920);

namespace silenceformats {

inline constexpr uint32_t kRates[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                      48000, 88200, 96000, 176400, 192000};
inline constexpr uint16_t kChannels[] = {2, 1, 4, 6, 8};
struct Sample {
    uint16_t bits;
    bool isFloat;
};
inline constexpr Sample kSamples[] = {
    {16, false}, {8, false}, {24, false}, {32, false}, {32, true}};
inline constexpr size_t kCount = std::size(kRates) * std::size(kChannels) * std::size(kSamples);

// How many of rate, channels and sample type differ from the default's.
constexpr int Distance(const PcmFormat& f) {
    return (f.framesPerSecond != kDefaultSilenceFormat.framesPerSecond ? 1 : 0) +
           (f.channels != kDefaultSilenceFormat.channels ? 1 : 0) +
           (f.bitsPerSample != kDefaultSilenceFormat.bitsPerSample || f.isFloat ? 1 : 0);
}

// Every combination, ordered by how far it lies from the default, and within one distance by
// sample type, then channels, then rate. A host that names some fields and takes the first
// entry that fits them gets the default's values for the fields it left open: a rate alone
// gives 2 channels of 16 bits, channels alone 48 kHz 16-bit, a sample size alone 48 kHz stereo.
constexpr std::array<PcmFormat, kCount> MakeTable() {
    std::array<PcmFormat, kCount> table{};
    size_t next = 0;
    for (int distance = 0; distance <= 3; ++distance) {
        for (const Sample& sample : kSamples) {
            for (uint16_t channels : kChannels) {
                for (uint32_t rate : kRates) {
                    const PcmFormat f{channels, sample.bits, rate, sample.isFloat};
                    if (Distance(f) == distance) table[next++] = f;
                }
            }
        }
    }
    return table;
}

}  // namespace silenceformats

// The formats the pin offers, the default first.
inline constexpr std::array<PcmFormat, silenceformats::kCount> kSilenceFormatTable =
    silenceformats::MakeTable();
static_assert(kSilenceFormatTable[0] == kDefaultSilenceFormat);

// The format block of `format`: an 18-byte WAVEFORMATEX, or a 40-byte WAVEFORMATEXTENSIBLE
// (IsExtensible). *bytes receives the block's length.
WAVEFORMATEXTENSIBLE SilenceFormatBlock(const PcmFormat& format, ULONG* bytes);

// Makes *mt the media type of `format`: audio, PCM or IEEE float, FORMAT_WaveFormatEx with the
// format's block. E_OUTOFMEMORY when the format block could not be had.
HRESULT MakeSilenceMediaType(const PcmFormat& format, CMediaType* mt);

// The place in kSilenceFormatTable of the entry whose media type `mt` is (same major type, subtype,
// format type and a byte-equal format block), or none: an unreadable, inconsistent or merely
// similar type matches no entry.
std::optional<size_t> FindSilenceFormat(const AM_MEDIA_TYPE& mt);

// The entry of kSilenceFormatTable that IAMStreamConfig lists as capability `capability`: the
// chosen entry first, where one is chosen (a host that lists the formats sees which one the pin
// streams in), then every other entry once, in the table's order; with none chosen, the table's
// own order. The caller keeps `capability` below the table's size.
constexpr size_t CapabilityEntry(size_t capability, std::optional<size_t> chosen) {
    if (!chosen) return capability;
    if (capability == 0) return *chosen;
    // The entries before the chosen one move down by one; those after it stay in place.
    return capability <= *chosen ? capability - 1 : capability;
}

// What IAMStreamConfig reports of one entry: each range is that one value.
AUDIO_STREAM_CONFIG_CAPS SilenceStreamCaps(const PcmFormat& format);

// Stream position of a byte count of a format with `bytesPerSecond`, in 100-ns units: the exact
// quotient, truncated, for any count. A function of the count alone, so the position after N
// bytes is the same however they were split into buffers.
constexpr REFERENCE_TIME StreamPositionOf(uint64_t bytes, uint32_t bytesPerSecond) {
    // bytes x 10 000 000 / bytesPerSecond, split so the product cannot overflow.
    constexpr uint64_t kUnitsPerSecond = 10'000'000;
    if (bytesPerSecond == 0) return 0;
    const uint64_t seconds = bytes / bytesPerSecond;
    const uint64_t rest = bytes % bytesPerSecond;
    return static_cast<REFERENCE_TIME>(seconds * kUnitsPerSecond +
                                       rest * kUnitsPerSecond / bytesPerSecond);
}

// The most the pin asks of an allocator, all buffers together (over 90 minutes of audio), and so
// the most one buffer may hold. Far below 2^31, so that no allocator's arithmetic on the request
// (count x size, plus prefix and alignment) can wrap, on a 32-bit build too.
inline constexpr uint64_t kMaxAllocatorBytes = uint64_t{1} << 30;

// Bytes of `frames` sample frames of `format`, in 64 bits: no count of 32-bit frames wraps.
constexpr uint64_t FramesToBytes(uint32_t frames, const PcmFormat& format) {
    return uint64_t{frames} * format.BlockAlign();
}

// The bytes of one buffer filled from a sample: `wanted`, but never more than the sample's
// `room`, in whole frames of `frameBytes`. Zero when the room holds no whole frame: such a
// buffer would carry nothing and never move the stream on.
constexpr uint32_t WholeFramesFor(uint32_t wanted, uint32_t room, uint32_t frameBytes) {
    if (frameBytes == 0) return 0;
    return (wanted < room ? wanted : room) / frameBytes * frameBytes;
}

// Whether `frames` sample frames of `format` make a buffer: at least one frame, and within
// kMaxAllocatorBytes. Computed in 64 bits, so that no count wraps to a small buffer.
constexpr bool IsUsableFramesPerBuffer(uint64_t frames, const PcmFormat& format) {
    return frames >= 1 && frames * format.BlockAlign() <= kMaxAllocatorBytes;
}

// The bytes of a buffer of `frames` frames set in `format`: as many of them as one allocator may
// hold (kMaxAllocatorBytes), since a count set for a smaller format is kept when the stream's
// format changes; at least one frame.
constexpr uint32_t BufferBytesOfFrames(uint32_t frames, const PcmFormat& format) {
    const uint64_t most = kMaxAllocatorBytes / format.BlockAlign();
    const uint64_t kept = frames < 1 ? 1 : (frames < most ? frames : most);
    return static_cast<uint32_t>(kept * format.BlockAlign());
}
