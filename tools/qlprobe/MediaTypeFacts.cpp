/*
 * Copies wave formats out of media types, so the results outlive the type's format block. One
 * reader demands a whole WAVEFORMATEX, the other also accepts a shorter block and reports what it
 * has.
 */
#include "tools/qlprobe/MediaTypeFacts.h"

#include <uuids.h>

#include <algorithm>
#include <cstring>

std::optional<AudioFormat> AudioFormatOf(const AM_MEDIA_TYPE& type) {
    if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx ||
        type.cbFormat < sizeof(WAVEFORMATEX) || !type.pbFormat) {
        return std::nullopt;
    }
    AudioFormat format;
    std::memcpy(&format.wave, type.pbFormat, sizeof(format.wave));
    // Taken from the subtype, since an extensible block's format tag says neither PCM nor float.
    format.isFloat = type.subtype == MEDIASUBTYPE_IEEE_FLOAT;
    if (format.wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        type.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, type.pbFormat, sizeof(extensible));
        format.extensible = true;
        format.channelMask = extensible.dwChannelMask;
    }
    return format;
}

bool FitsRequest(const AudioFormat& format, const FormatRequest& wanted) {
    const WAVEFORMATEX& wave = format.wave;
    if (wanted.rate && wave.nSamplesPerSec != wanted.rate) return false;
    if (wanted.channels && wave.nChannels != wanted.channels) return false;
    // The sample kind counts only when a bit depth was named: 32 without float rejects 32-bit
    // float, while zero bits accepts either kind.
    if (wanted.bits && (wave.wBitsPerSample != wanted.bits || format.isFloat != wanted.isFloat)) {
        return false;
    }
    return true;
}

MediaTypeFacts ReadMediaType(const AM_MEDIA_TYPE& type) {
    MediaTypeFacts facts;
    facts.majorType = type.majortype;
    facts.subtype = type.subtype;
    facts.formatType = type.formattype;
    facts.formatBytes = type.cbFormat;
    if (type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= sizeof(WAVEFORMAT) + 2 &&
        type.pbFormat) {
        WAVEFORMATEX wave{};
        // Copies at most the 18 bytes of a WAVEFORMATEX; from a 40-byte extensible block the rest
        // is left out.
        std::memcpy(&wave, type.pbFormat, std::min<size_t>(type.cbFormat, sizeof(wave)));
        facts.wave = wave;
    }
    return facts;
}
