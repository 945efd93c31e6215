// What the probe does with the filter's kept settings, as hosts do: saves the filter to a file
// (OleSaveToStream, ffmpeg's -audio_device_save), creates it from one (OleLoadFromStream,
// -audio_device_load), reads the settings it holds (its IPersistStream record, through the
// filter's own codec of it, settings/SettingsRecord.h), and opens its property page
// (OleCreatePropertyFrame, -show_audio_device_dialog). Called on the probe's main thread, with COM
// initialised.
#pragma once

#include "tools/qlprobe/ProbeOptions.h"

#include <windows.h>
#include <strmif.h>

#include <cstdint>
#include <optional>
#include <string>

// The settings a filter's IPersistStream record holds (the report words them).
struct KeptSettings {
    enum class Record { Read, Missing, OtherKind };
    // Missing: no IPersistStream record could be had. OtherKind: a record the filter's own Load
    // refuses (another kind of data, another major version, cut short or damaged).
    Record record = Record::Missing;
    std::optional<FormatRequest> format;  // the format chosen, when one is
    std::optional<uint32_t> frames;       // the frames per buffer, when set
};

HRESULT SaveFilterToFile(IBaseFilter* filter, const std::wstring& path, ULONG* bytes);
HRESULT LoadFilterFromFile(const std::wstring& path, IBaseFilter** filter);
// The settings of the record `stream` holds from where it stands, read by the filter's own codec:
// the probe reads a record where the filter's Load would take its bytes, and no other.
KeptSettings KeptSettingsOfRecord(IStream* stream);
KeptSettings ReadKeptSettings(IBaseFilter* filter);
// Until the user closes the frame; the apartment must be single-threaded.
HRESULT ShowPropertyPages(IBaseFilter* filter);
