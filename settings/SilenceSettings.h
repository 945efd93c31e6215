// The silence filter's settings as hosts keep them: the format a host chose and the frames per
// buffer it set, in three forms, each read and written in one place:
// - the stream record IPersistStream saves (OleSaveToStream, a host's saved device), whose codec
//   is settings/SettingsRecord.h and whose stream reader settings/SettingsStream.h;
// - the text a device entry's property bag holds ("44100/1/16", "48000/2/32f"), one of the
//   entry's values (DeviceEntryValues.h), which qldevice writes and IPersistPropertyBag reads;
// - the struct the filter and its property page pass around.
// Plain data and functions over the format table, used on any thread; they know nothing of COM
// objects, so the filter and qldevice share them.
#pragma once

#include "Include/QeloFilterInterface.h"
#include "format/SilenceFormat.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct SilenceSettings {
    // The entry of kSilenceFormatTable a host chose (IAMStreamConfig::SetFormat); none: the pin
    // offers the whole table, the default first.
    std::optional<size_t> format;
    // The frames per buffer a host set (the private interface, IAMBufferNegotiation); none: each
    // buffer holds the format's 10 ms.
    std::optional<uint32_t> framesPerBuffer;

    bool operator==(const SilenceSettings&) const = default;
};

// What applying settings that name no frames per buffer does with the count the filter has: a
// loaded record keeps it (a record without frames leaves the filter's); the property page's empty
// box unsets it, so that the buffers hold 10 ms of the format again.
enum class UnnamedFrames { Keep, Unset };

// Whether the settings can be applied as they are, checked whole before anything changes: frames
// set must make a buffer (IsUsableFramesPerBuffer) in the format they are for. That is the chosen
// format; with none chosen the graph may connect in any entry of the table, so the frames must make
// a buffer in one of them (the smallest frame), and a larger format's buffers hold as many of
// them as one allocator may (BufferBytesOfFrames). Whatever a filter holds, and so saves, passes.
bool AreApplicableSettings(const SilenceSettings& settings);

// ---- The format by its fields ----

// The entry of kSilenceFormatTable with these fields, or none.
std::optional<size_t> FindSilenceFormatByFields(uint32_t rate, uint16_t channels, uint16_t bits,
                                                bool isFloat);
// "RATE/CHANNELS/BITS", with an "f" after the bits for IEEE float: "44100/1/16", "48000/2/32f".
// Every field is needed; the format must be one of the table.
std::optional<size_t> ParseSilenceFormatText(std::wstring_view text);
// The number `text` writes in decimal digits alone (no sign, no space), at most `maxDigits` of
// them (at most 19, so that any such number fits 64 bits); none for anything else.
std::optional<uint64_t> ParseDecimal(std::wstring_view text, size_t maxDigits);
std::wstring SilenceFormatText(const PcmFormat& format);

// ---- The stream record (IPersistStream) ----
// Its codec is settings/SettingsRecord.h; its layout, the host header's QELO_SETTINGS_ constants.

// ---- The device entry's property bag (IPersistPropertyBag) ----
//
// The names of its values, as the host header publishes them; DeviceEntryValues.h's table says
// what each holds and carries.

// REG_SZ, the format's text (ParseSilenceFormatText).
inline constexpr wchar_t kBagFormatValue[] = QELO_SETTINGS_BAG_FORMAT;
// REG_DWORD, frames per buffer.
inline constexpr wchar_t kBagFramesValue[] = QELO_SETTINGS_BAG_FRAMES;
