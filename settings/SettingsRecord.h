// The stream record IPersistStream saves and loads (OleSaveToStream, a host's saved device): the
// settings as bytes, laid out as the host header (Include/QeloFilterInterface.h) publishes them,
// whose constants are the one description of the layout. Plain functions, used on any thread;
// SettingsStream.h reads and writes whole records with them, for the filter's IPersistStream and
// qlprobe's report of a filter's record alike.
#pragma once

#include "Include/QeloFilterInterface.h"
#include "settings/SilenceSettings.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

// The header's figures, as the codec and its callers count them.
inline constexpr size_t kSettingsHeaderBytes = QELO_SETTINGS_OFFSET_FLAGS;
inline constexpr uint32_t kSettingsBodyBytes = QELO_SETTINGS_BODY_BYTES;
inline constexpr size_t kSettingsRecordBytes = QELO_SETTINGS_RECORD_BYTES;
static_assert(kSettingsRecordBytes == kSettingsHeaderBytes + kSettingsBodyBytes);
inline constexpr uint32_t kMaxSettingsBodyBytes = QELO_SETTINGS_MAX_BODY_BYTES;
inline constexpr uint16_t kSettingsMajorVersion = QELO_SETTINGS_MAJOR_VERSION;
inline constexpr uint16_t kSettingsMinorVersion = QELO_SETTINGS_MINOR_VERSION;

using SettingsRecord = std::array<BYTE, kSettingsRecordBytes>;
SettingsRecord EncodeSettingsRecord(const SilenceSettings& settings);

// The body length a header announces, or VFW_E_INVALID_FILE_FORMAT for a header that is not
// ours, of another major version, or announcing a body too short or too long.
HRESULT ReadSettingsHeader(const BYTE (&header)[kSettingsHeaderBytes], uint32_t* bodyBytes);
// The settings of the first kSettingsBodyBytes of a body, or VFW_E_INVALID_FILE_FORMAT when
// they name a format the table does not hold, an unknown sample kind, or zero frames set.
HRESULT DecodeSettingsBody(const BYTE (&body)[kSettingsBodyBytes], SilenceSettings* settings);
