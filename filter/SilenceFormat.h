// The one audio format of the silence filter, described once. Every figure the pin offers or
// computes from it (the media type, bytes per frame and per second, buffer sizes, the stream
// capabilities) reads this record, so none of them can drift from the others.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>

class CMediaType;

// Uncompressed PCM: interleaved frames of one sample per channel.
struct PcmFormat {
    uint16_t channels;
    uint16_t bitsPerSample;
    uint32_t framesPerSecond;

    // Bytes of one frame: one sample for each channel.
    constexpr uint16_t BlockAlign() const {
        return static_cast<uint16_t>(channels * bitsPerSample / 8u);
    }
    constexpr uint32_t BytesPerSecond() const { return framesPerSecond * BlockAlign(); }
    // Bytes of a whole number of milliseconds.
    constexpr uint32_t BytesForMs(uint32_t ms) const {
        return framesPerSecond / 1000u * ms * BlockAlign();
    }
};

inline constexpr PcmFormat kSilenceFormat{2, 16, 48000};
static_assert(kSilenceFormat.BlockAlign() == 4);
static_assert(kSilenceFormat.BytesPerSecond() == 192000);

// The 18-byte WAVEFORMATEX of kSilenceFormat (no extra bytes).
WAVEFORMATEX SilenceWaveFormat();

// Makes *mt the pin's one media type: audio, PCM, FORMAT_WaveFormatEx with that block.
// E_OUTOFMEMORY when the format block could not be had.
HRESULT MakeSilenceMediaType(CMediaType* mt);
