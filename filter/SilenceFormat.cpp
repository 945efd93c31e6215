/*
 * Describes kSilenceFormat as a DirectShow media type: MakeSilenceMediaType sets the three GUIDs
 * and attaches the block that SilenceWaveFormat fills.
 */
#include "SilenceFormat.h"

#include "MediaType.h"

#include <uuids.h>

#include <cstring>

WAVEFORMATEX SilenceWaveFormat() {
    WAVEFORMATEX format;
    // Leaves cbSize at 0: no extra bytes follow the block.
    std::memset(&format, 0, sizeof(format));
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = kSilenceFormat.channels;
    format.nSamplesPerSec = kSilenceFormat.framesPerSecond;
    format.wBitsPerSample = kSilenceFormat.bitsPerSample;
    format.nBlockAlign = kSilenceFormat.BlockAlign();
    format.nAvgBytesPerSec = kSilenceFormat.BytesPerSecond();
    return format;
}

HRESULT MakeSilenceMediaType(CMediaType* mt) {
    if (!mt) return E_POINTER;
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    const WAVEFORMATEX format = SilenceWaveFormat();
    // Holds because the header packs the struct; padded to 20 bytes, the block would carry two
    // stray ones.
    static_assert(sizeof(format) == 18);
    if (!mt->SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof(format))) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
