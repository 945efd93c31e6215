// What the settings page says: the label of each format in its list, what a choice of format and
// buffer means in bytes and milliseconds, and why a change was refused. Plain functions over the
// format table, used on the page's window thread.
#pragma once

#include "settings/SilenceSettings.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

// The list's first item: no format chosen, the graph's choice among all of them.
std::wstring AnyFormatLabel();
// "44100 Hz, 1 channel, 16-bit PCM", "48000 Hz, 2 channels, 32-bit float".
std::wstring FormatLabel(const PcmFormat& format);
// "192000 bytes per second, 4 bytes per frame".
std::wstring FormatInfo(const PcmFormat& format);
// What one buffer holds in `format`: frames set, or the format's 10 ms when none are:
// "441 frames = 10.000 ms, 882 bytes per buffer". connectionBytes: the buffers of the pin's
// connection, which bound the stream's until it connects again (0: none); a larger buffer says
// so: "..., 3840 bytes per buffer from the next connection (1920 until then)".
std::wstring BufferInfo(const PcmFormat& format, std::optional<uint32_t> frames,
                        uint32_t connectionBytes = 0);
// "Streaming now: 48000 Hz, 2 channels, 16-bit PCM (connected)".
std::wstring StreamInfo(const PcmFormat& format, bool connected);

// The frame count typed: empty is none (the format's 10 ms); digits only, else `ok` is false.
std::optional<uint32_t> ParseFramesText(std::wstring_view text, bool* ok);
// Why a change was refused, for the page's status line; the filter kept its settings.
std::wstring RefusalText(HRESULT hr);
