// The silence filter's settings as hosts keep them: the format a host chose and the frames per
// buffer it set, in three forms, each read and written here only:
// - the stream record IPersistStream saves (OleSaveToStream, a host's saved device);
// - the text a device entry's property bag holds ("44100/1/16", "48000/2/32f"), one of the
//   entry's values (DeviceEntryValues.h), which qldevice writes and IPersistPropertyBag reads;
// - the struct the filter and its property page pass around.
// Plain data and functions over the format table, used on any thread; they know nothing of COM
// objects, so the filter and qldevice share them.
#pragma once

#include "Include/QeloFilterInterface.h"
#include "format/SilenceFormat.h"

#include <windows.h>

#include <array>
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
//
// Little-endian, 32 bytes as this version writes it:
//   offset  bytes  field
//   0       4      magic "QLSS"
//   4       2      major version, 1; a record of another major version is refused
//   6       2      minor version, 0; a higher minor adds fields after the known ones
//   8       4      body bytes that follow: at least 20, at most kMaxSettingsBodyBytes
//   12      4      flags: bit 0 a format is chosen, bit 1 frames per buffer are set; the other
//                  bits are for later minor versions and ignored
//   16      4      sample rate in Hz        } the chosen format, zero when bit 0 is clear;
//   20      2      channels                 } it must be an entry of the table
//   22      2      bits per sample          }
//   24      2      sample kind: 0 integer PCM, 1 IEEE float
//   26      2      reserved, 0
//   28      4      frames per buffer, zero when bit 1 is clear; not zero when it is set
// A reader of this version reads the first 20 body bytes and skips the rest of the body, so a
// record of a later minor version loads as far as this version understands it, and the stream is
// left after the whole record either way.
// The host header (QeloFilterInterface.h) publishes the layout; these are its figures.
inline constexpr size_t kSettingsHeaderBytes = QELO_SETTINGS_OFFSET_FLAGS;
inline constexpr uint32_t kSettingsBodyBytes = QELO_SETTINGS_BODY_BYTES;
inline constexpr size_t kSettingsRecordBytes = QELO_SETTINGS_RECORD_BYTES;
static_assert(kSettingsRecordBytes == kSettingsHeaderBytes + kSettingsBodyBytes);
inline constexpr uint32_t kMaxSettingsBodyBytes = QELO_SETTINGS_MAX_BODY_BYTES;
inline constexpr uint16_t kSettingsMajorVersion = QELO_SETTINGS_MAJOR_VERSION;
inline constexpr uint16_t kSettingsMinorVersion = QELO_SETTINGS_MINOR_VERSION;
static_assert(QELO_SETTINGS_OFFSET_FRAMES + 4 == kSettingsRecordBytes);

using SettingsRecord = std::array<BYTE, kSettingsRecordBytes>;
SettingsRecord EncodeSettingsRecord(const SilenceSettings& settings);

// The body length a header announces, or VFW_E_INVALID_FILE_FORMAT for a header that is not
// ours, of another major version, or announcing a body too short or too long.
HRESULT ReadSettingsHeader(const BYTE (&header)[kSettingsHeaderBytes], uint32_t* bodyBytes);
// The settings of the first kSettingsBodyBytes of a body, or VFW_E_INVALID_FILE_FORMAT when
// they name a format the table does not hold, an unknown sample kind, or zero frames set.
HRESULT DecodeSettingsBody(const BYTE (&body)[kSettingsBodyBytes], SilenceSettings* settings);

// ---- The device entry's property bag (IPersistPropertyBag) ----
//
// The names of its values, as the host header publishes them; DeviceEntryValues.h's table says
// what each holds and carries.

// REG_SZ, the format's text (ParseSilenceFormatText).
inline constexpr wchar_t kBagFormatValue[] = QELO_SETTINGS_BAG_FORMAT;
// REG_DWORD, frames per buffer.
inline constexpr wchar_t kBagFramesValue[] = QELO_SETTINGS_BAG_FRAMES;
