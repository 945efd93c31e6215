// What the probe reads from a media type, as plain facts: the audio format a host takes from its
// WAVEFORMATEX (or WAVEFORMATEXTENSIBLE), whether it has the fields a user asked for, and the
// type's identifiers and sizes. Pure functions over the type's bytes; the report words them.
#pragma once

#include "tools/qlprobe/ProbeOptions.h"

#include <windows.h>
#include <strmif.h>
#include <mmreg.h>

#include <optional>

// An audio format as a host reads it from a media type.
struct AudioFormat {
    WAVEFORMATEX wave{};
    bool isFloat = false;     // the subtype is IEEE float
    bool extensible = false;  // the block is a whole WAVEFORMATEXTENSIBLE
    DWORD channelMask = 0;    // extensible only
};

// An audio type with a WAVEFORMATEX block (or a longer one that begins with it); none otherwise.
std::optional<AudioFormat> AudioFormatOf(const AM_MEDIA_TYPE& type);
// The fields a user named (zero: any); bits without "f" mean integer PCM.
bool FitsRequest(const AudioFormat& format, const FormatRequest& wanted);

// The type a pin connected with.
struct MediaTypeFacts {
    GUID majorType{}, subtype{}, formatType{};
    ULONG formatBytes = 0;
    // The block's WAVEFORMATEX, when the format type says it is one (a block of 16 bytes, a
    // WAVEFORMAT with its bit depth, gives the fields it has and cbSize 0).
    std::optional<WAVEFORMATEX> wave;
};

MediaTypeFacts ReadMediaType(const AM_MEDIA_TYPE& type);
