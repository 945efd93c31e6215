/*
 * Checks settings before they are applied, and turns a format into text and back. Parsing splits
 * the text at its slashes, reads the fields as plain decimals and looks them up together in
 * kSilenceFormatTable, so callers get an index into that table or nothing. The functions keep no
 * state between calls.
 */
#include "settings/SilenceSettings.h"

#include <algorithm>
#include <cwchar>

namespace {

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
    // A chosen format must be a valid index of the table, since it is used here as it stands.
    const PcmFormat format =
        settings.format ? kSilenceFormatTable[*settings.format] : SmallestFrameFormat();
    return IsUsableFramesPerBuffer(*settings.framesPerBuffer, format);
}

std::optional<uint64_t> ParseDecimal(std::wstring_view text, size_t maxDigits) {
    // Length is counted in characters, so leading zeros use up the limit: with nine allowed,
    // "0000000016" is refused.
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
    // For "48000/2/32f" the slashes are at 5 and 7, leaving "32f", then "32" with isFloat set. A
    // third slash would stay in this part and fail as a non-digit.
    std::wstring_view bitsText = text.substr(second + 1);
    const bool isFloat = !bitsText.empty() && (bitsText.back() == L'f' || bitsText.back() == L'F');
    if (isFloat) bitsText.remove_suffix(1);
    const std::optional<uint32_t> rate = ParseField(text.substr(0, first));
    const std::optional<uint32_t> channels = ParseField(text.substr(first + 1, second - first - 1));
    const std::optional<uint32_t> bits = ParseField(bitsText);
    // The range check must precede the casts: 65537 channels would otherwise narrow to 1 and could
    // match a mono entry.
    if (!rate || !channels || !bits || *channels > 0xFFFF || *bits > 0xFFFF) return std::nullopt;
    return FindSilenceFormatByFields(*rate, static_cast<uint16_t>(*channels),
                                     static_cast<uint16_t>(*bits), isFloat);
}

std::wstring SilenceFormatText(const PcmFormat& format) {
    return std::to_wstring(format.framesPerSecond) + L"/" + std::to_wstring(format.channels) +
           L"/" + std::to_wstring(format.bitsPerSample) + (format.isFloat ? L"f" : L"");
}
