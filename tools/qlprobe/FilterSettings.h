// What the probe does with the filter's kept settings, as hosts do: saves the filter to a file
// (OleSaveToStream, ffmpeg's -audio_device_save), creates it from one (OleLoadFromStream,
// -audio_device_load), reads the settings it holds (its IPersistStream record, laid out as the
// host header publishes it), and opens its property page (OleCreatePropertyFrame,
// -show_audio_device_dialog). Called on the probe's main thread, with COM initialised.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <string>

HRESULT SaveFilterToFile(IBaseFilter* filter, const std::wstring& path, ULONG* bytes);
HRESULT LoadFilterFromFile(const std::wstring& path, IBaseFilter** filter);
// "format 44100/1/16 chosen, 441 frames per buffer", or what the filter holds without them.
std::wstring FilterSettingsText(IBaseFilter* filter);
// Until the user closes the frame; the apartment must be single-threaded.
HRESULT ShowPropertyPages(IBaseFilter* filter);
