// The settings record read from and written to a host's stream (IPersistStream, OleSaveToStream):
// whole records only, so that a stream holding more after the record is left right after it.
// Any thread; the stream's own rules apply to the stream.
#pragma once

#include "settings/SettingsRecord.h"

#include <objidl.h>

// Reads a record of this or a later minor version, leaving the stream after all of it: its
// settings, or VFW_E_INVALID_FILE_FORMAT for a stream that ends first or a record that is not
// ours (ReadSettingsHeader, DecodeSettingsBody), or the stream's own failure.
HRESULT ReadSettingsFromStream(IStream* stream, SilenceSettings* settings);
// Writes the record of `settings` whole, or STG_E_MEDIUMFULL for a stream that takes less, or the
// stream's own failure.
HRESULT WriteSettingsToStream(IStream* stream, const SilenceSettings& settings);
