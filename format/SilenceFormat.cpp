/*
 * Turns a PcmFormat into the descriptions DirectShow exchanges: a format block, a media type and
 * stream capabilities. FindSilenceFormat goes the other way, rebuilding a candidate entry's block
 * with SilenceFormatBlock and comparing bytes, so a type that MakeSilenceMediaType made from a
 * table entry is found again at that entry's index. No state is kept between calls.
 */
#include "format/SilenceFormat.h"

#include "baseclasses/MediaType.h"

#include <uuids.h>

#include <cstring>

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

WAVEFORMATEXTENSIBLE SilenceFormatBlock(const PcmFormat& format, ULONG* bytes) {
    // Built zeroed, the given fields set, then block alignment and byte rate computed from them.
    WAVEFORMATEXTENSIBLE block;
    // Leaves cbSize at 0 for the plain form, which sets it nowhere else; FindSilenceFormat
    // compares that field too.
    std::memset(&block, 0, sizeof(block));
    WAVEFORMATEX& wave = block.Format;
    wave.wFormatTag = format.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.framesPerSecond;
    wave.wBitsPerSample = format.bitsPerSample;
    // Six channels of 24 bits at 48000 Hz give 18 bytes a frame and 864000 bytes a second.
    wave.nBlockAlign = format.BlockAlign();
    wave.nAvgBytesPerSec = format.BytesPerSecond();
    if (!format.IsExtensible()) {
        *bytes = sizeof(WAVEFORMATEX);
        return block;
    }
    wave.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // Counts only the bytes after the WAVEFORMATEX: 40 - 18 = 22.
    wave.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    block.Samples.wValidBitsPerSample = format.bitsPerSample;
    block.dwChannelMask = format.ChannelMask();
    // The KSDATAFORMAT_SUBTYPE_ values are these same GUIDs.
    block.SubFormat = format.isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    *bytes = sizeof(WAVEFORMATEXTENSIBLE);
    return block;
}

HRESULT MakeSilenceMediaType(const PcmFormat& format, CMediaType* mt) {
    if (!mt) return E_POINTER;
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(format.isFloat ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    ULONG bytes = 0;
    const WAVEFORMATEXTENSIBLE block = SilenceFormatBlock(format, &bytes);
    if (!mt->SetFormat(reinterpret_cast<const BYTE*>(&block), bytes)) return E_OUTOFMEMORY;
    return S_OK;
}

std::optional<size_t> FindSilenceFormat(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx) return {};
    // The length is checked before the copy below, which reads 18 bytes.
    if (mt.cbFormat < sizeof(WAVEFORMATEX) || !mt.pbFormat) return {};
    WAVEFORMATEX wave;
    std::memcpy(&wave, mt.pbFormat, sizeof(wave));
    for (size_t i = 0; i < kSilenceFormatTable.size(); ++i) {
        const PcmFormat& f = kSilenceFormatTable[i];
        // The fields every entry differs in first, then the whole type.
        if (wave.nSamplesPerSec != f.framesPerSecond || wave.nChannels != f.channels ||
            wave.wBitsPerSample != f.bitsPerSample) {
            continue;
        }
        // Integer and float 32-bit entries can agree in all three fields above; the subtype tells
        // them apart.
        if (mt.subtype != (f.isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM)) continue;
        ULONG bytes = 0;
        const WAVEFORMATEXTENSIBLE block = SilenceFormatBlock(f, &bytes);
        // Equal lengths come first, so memcmp stays within the length the caller gave. Stereo
        // 16-bit audio wrapped in a 40-byte WAVEFORMATEXTENSIBLE matches nothing, since its
        // entry's block has 18 bytes.
        if (mt.cbFormat == bytes && std::memcmp(mt.pbFormat, &block, bytes) == 0) return i;
    }
    return {};
}

AUDIO_STREAM_CONFIG_CAPS SilenceStreamCaps(const PcmFormat& format) {
    // The steps are non-zero, so that a host stepping from minimum to maximum ends.
    AUDIO_STREAM_CONFIG_CAPS caps{};
    caps.guid = MEDIATYPE_Audio;
    caps.MinimumChannels = caps.MaximumChannels = format.channels;
    caps.ChannelsGranularity = 1;
    caps.MinimumBitsPerSample = caps.MaximumBitsPerSample = format.bitsPerSample;
    caps.BitsPerSampleGranularity = 8;
    caps.MinimumSampleFrequency = caps.MaximumSampleFrequency = format.framesPerSecond;
    caps.SampleFrequencyGranularity = 1;
    return caps;
}
