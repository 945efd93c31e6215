// Hand-made wave formats for the probe's tests of its media-type reading and its report.
#pragma once

#include <windows.h>
#include <mmreg.h>

// The WAVEFORMATEX of these fields, with its block align and byte rate worked out and no extra
// bytes (cbSize 0).
inline WAVEFORMATEX Wave(WORD tag, DWORD rate, WORD channels, WORD bits) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = tag;
    wave.nSamplesPerSec = rate;
    wave.nChannels = channels;
    wave.wBitsPerSample = bits;
    wave.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
    return wave;
}
