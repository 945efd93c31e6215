#include "settings/SilenceSettings.h"

#include <vfwmsgs.h>

#include <algorithm>
#include <cwchar>

namespace {

// The magic's characters, without the string's terminator.
constexpr char kMagic[] = QELO_SETTINGS_MAGIC;
static_assert(sizeof(kMagic) == QELO_SETTINGS_MAGIC_BYTES + 1);
constexpr uint32_t kFormatChosen = QELO_SETTINGS_FLAG_FORMAT;
constexpr uint32_t kFramesSet = QELO_SETTINGS_FLAG_FRAMES;
constexpr uint16_t kIntegerPcm = QELO_SETTINGS_KIND_PCM;
constexpr uint16_t kIeeeFloat = QELO_SETTINGS_KIND_FLOAT;

// A field's place in the body, which starts at the flags.
constexpr size_t InBody(size_t recordOffset) {
    return recordOffset - QELO_SETTINGS_OFFSET_FLAGS;
}

void Put16(BYTE* at, uint16_t value) {
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}
void Put32(BYTE* at, uint32_t value) {
    Put16(at, static_cast<uint16_t>(value));
    Put16(at + 2, static_cast<uint16_t>(value >> 16));
}
uint16_t Get16(const BYTE* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}
uint32_t Get32(const BYTE* at) {
    return Get16(at) | (uint32_t{Get16(at + 2)} << 16);
}

// Digits only, at most nine of them, so the value fits 32 bits.
std::optional<uint32_t> ParseField(std::wstring_view text) {
    const std::optional<uint64_t> value = ParseDecimal(text, 9);
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

// The table's smallest frame: the format in which a frame count makes the smallest buffer.
constexpr PcmFormat SmallestFrameFormat() {
    PcmFormat smallest = kSilenceFormatTable[0];
    for (const PcmFormat& format : kSilenceFormatTable) {
        if (format.BlockAlign() < smallest.BlockAlign()) smallest = format;
    }
    return smallest;
}

}  // namespace

bool AreApplicableSettings(const SilenceSettings& settings) {
    if (!settings.framesPerBuffer) return true;
    const PcmFormat format =
        settings.format ? kSilenceFormatTable[*settings.format] : SmallestFrameFormat();
    return IsUsableFramesPerBuffer(*settings.framesPerBuffer, format);
}

std::optional<uint64_t> ParseDecimal(std::wstring_view text, size_t maxDigits) {
    if (text.empty() || text.size() > std::min<size_t>(maxDigits, 19)) return std::nullopt;
    uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - L'0');
    }
    return value;
}

std::optional<size_t> FindSilenceFormatByFields(uint32_t rate, uint16_t channels, uint16_t bits,
                                                bool isFloat) {
    const PcmFormat wanted{channels, bits, rate, isFloat};
    for (size_t i = 0; i < kSilenceFormatTable.size(); ++i) {
        if (kSilenceFormatTable[i] == wanted) return i;
    }
    return std::nullopt;
}

std::optional<size_t> ParseSilenceFormatText(std::wstring_view text) {
    const size_t first = text.find(L'/');
    if (first == std::wstring_view::npos) return std::nullopt;
    const size_t second = text.find(L'/', first + 1);
    if (second == std::wstring_view::npos) return std::nullopt;
    std::wstring_view bitsText = text.substr(second + 1);
    const bool isFloat = !bitsText.empty() && (bitsText.back() == L'f' || bitsText.back() == L'F');
    if (isFloat) bitsText.remove_suffix(1);
    const std::optional<uint32_t> rate = ParseField(text.substr(0, first));
    const std::optional<uint32_t> channels = ParseField(text.substr(first + 1, second - first - 1));
    const std::optional<uint32_t> bits = ParseField(bitsText);
    if (!rate || !channels || !bits || *channels > 0xFFFF || *bits > 0xFFFF) return std::nullopt;
    return FindSilenceFormatByFields(*rate, static_cast<uint16_t>(*channels),
                                     static_cast<uint16_t>(*bits), isFloat);
}

std::wstring SilenceFormatText(const PcmFormat& format) {
    return std::to_wstring(format.framesPerSecond) + L"/" + std::to_wstring(format.channels) +
           L"/" + std::to_wstring(format.bitsPerSample) + (format.isFloat ? L"f" : L"");
}

SettingsRecord EncodeSettingsRecord(const SilenceSettings& settings) {
    SettingsRecord record{};
    BYTE* at = record.data();
    for (size_t i = 0; i < QELO_SETTINGS_MAGIC_BYTES; ++i) {
        at[QELO_SETTINGS_OFFSET_MAGIC + i] = static_cast<BYTE>(kMagic[i]);
    }
    Put16(at + QELO_SETTINGS_OFFSET_MAJOR, kSettingsMajorVersion);
    Put16(at + QELO_SETTINGS_OFFSET_MINOR, kSettingsMinorVersion);
    Put32(at + QELO_SETTINGS_OFFSET_BODY_BYTES, kSettingsBodyBytes);
    BYTE* body = at + kSettingsHeaderBytes;
    const uint32_t flags =
        (settings.format ? kFormatChosen : 0u) | (settings.framesPerBuffer ? kFramesSet : 0u);
    Put32(body + InBody(QELO_SETTINGS_OFFSET_FLAGS), flags);
    if (settings.format) {
        const PcmFormat& format = kSilenceFormatTable[*settings.format];
        Put32(body + InBody(QELO_SETTINGS_OFFSET_RATE), format.framesPerSecond);
        Put16(body + InBody(QELO_SETTINGS_OFFSET_CHANNELS), format.channels);
        Put16(body + InBody(QELO_SETTINGS_OFFSET_BITS), format.bitsPerSample);
        Put16(body + InBody(QELO_SETTINGS_OFFSET_KIND), format.isFloat ? kIeeeFloat : kIntegerPcm);
    }
    Put32(body + InBody(QELO_SETTINGS_OFFSET_FRAMES), settings.framesPerBuffer.value_or(0));
    return record;
}

HRESULT ReadSettingsHeader(const BYTE (&header)[kSettingsHeaderBytes], uint32_t* bodyBytes) {
    for (size_t i = 0; i < QELO_SETTINGS_MAGIC_BYTES; ++i) {
        if (header[QELO_SETTINGS_OFFSET_MAGIC + i] != static_cast<BYTE>(kMagic[i])) {
            return VFW_E_INVALID_FILE_FORMAT;
        }
    }
    if (Get16(header + QELO_SETTINGS_OFFSET_MAJOR) != kSettingsMajorVersion) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    const uint32_t bytes = Get32(header + QELO_SETTINGS_OFFSET_BODY_BYTES);
    if (bytes < kSettingsBodyBytes || bytes > kMaxSettingsBodyBytes) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    *bodyBytes = bytes;
    return S_OK;
}

HRESULT DecodeSettingsBody(const BYTE (&body)[kSettingsBodyBytes], SilenceSettings* settings) {
    const uint32_t flags = Get32(body + InBody(QELO_SETTINGS_OFFSET_FLAGS));
    SilenceSettings read;
    if (flags & kFormatChosen) {
        const uint16_t kind = Get16(body + InBody(QELO_SETTINGS_OFFSET_KIND));
        if (kind != kIntegerPcm && kind != kIeeeFloat) return VFW_E_INVALID_FILE_FORMAT;
        read.format = FindSilenceFormatByFields(Get32(body + InBody(QELO_SETTINGS_OFFSET_RATE)),
                                                Get16(body + InBody(QELO_SETTINGS_OFFSET_CHANNELS)),
                                                Get16(body + InBody(QELO_SETTINGS_OFFSET_BITS)),
                                                kind == kIeeeFloat);
        if (!read.format) return VFW_E_INVALID_FILE_FORMAT;
    }
    if (flags & kFramesSet) {
        read.framesPerBuffer = Get32(body + InBody(QELO_SETTINGS_OFFSET_FRAMES));
        if (*read.framesPerBuffer == 0) return VFW_E_INVALID_FILE_FORMAT;
    }
    *settings = read;
    return S_OK;
}
