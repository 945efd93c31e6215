/*
 * Builds the wording the settings page shows and reads back the frame count typed into it. The
 * page passes in formats, counts and results and puts the returned strings into its controls;
 * nothing is kept between calls. FormatLabel is the shared piece: the format list, the default
 * entry and the streaming line all take their wording from it.
 */
#include "page/SettingsPageText.h"

#include <vfwmsgs.h>

#include <cwchar>

namespace {

std::wstring SampleText(const PcmFormat& format) {
    return std::to_wstring(format.bitsPerSample) + (format.isFloat ? L"-bit float" : L"-bit PCM");
}

}  // namespace

std::wstring AnyFormatLabel() {
    return L"The program's choice (default " + FormatLabel(kDefaultSilenceFormat) + L")";
}

std::wstring FormatLabel(const PcmFormat& format) {
    return std::to_wstring(format.framesPerSecond) + L" Hz, " + std::to_wstring(format.channels) +
           (format.channels == 1 ? L" channel, " : L" channels, ") + SampleText(format);
}

std::wstring FormatInfo(const PcmFormat& format) {
    return std::to_wstring(format.BytesPerSecond()) + L" bytes per second, " +
           std::to_wstring(format.BlockAlign()) + L" bytes per frame";
}

// Without a count, the format's default buffer is turned into whole frames first, so frames, time
// and bytes all describe the same buffer. The remainder is padded to three digits: 49 frames at
// 48000 Hz give 1020 microseconds, shown as 1.020 ms.
std::wstring BufferInfo(const PcmFormat& format, std::optional<uint32_t> frames,
                        uint32_t connectionBytes) {
    const uint64_t count = frames ? *frames : format.DefaultBufferBytes() / format.BlockAlign();
    const uint64_t bytes = count * format.BlockAlign();
    // Thousandths of a millisecond, truncated, in 64 bits for any count.
    const uint64_t micros = count * 1000000 / format.framesPerSecond;
    wchar_t ms[48];
    std::swprintf(ms, std::size(ms), L"%llu.%03llu ms",
                  static_cast<unsigned long long>(micros / 1000),
                  static_cast<unsigned long long>(micros % 1000));
    std::wstring text = std::to_wstring(count) + L" frames = " + ms + L", " +
                        std::to_wstring(bytes) + L" bytes per buffer";
    if (!frames) text += L" (10 ms of the format)";
    // A smaller buffer applies from the next one; a larger one needs an allocator of its size.
    if (connectionBytes != 0 && bytes > connectionBytes) {
        // Zero connectionBytes means no connection bounds the size, so this note is left out.
        text += L" from the next connection (" + std::to_wstring(connectionBytes) + L" until then)";
    }
    return text;
}

std::wstring StreamInfo(const PcmFormat& format, bool connected) {
    return L"Streaming now: " + FormatLabel(format) +
           (connected ? L" (connected)" : L" (not connected)");
}

// An empty result has two meanings, told apart by ok: true for empty text, false for a refused
// one. Signs, spaces and zero are refused; leading zeros pass.
std::optional<uint32_t> ParseFramesText(std::wstring_view text, bool* ok) {
    *ok = true;
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (wchar_t c : text) {
        // Checked before multiplying, so value cannot overflow however long the text is. 429496729
        // may still take a digit: a final 5 gives 4294967295, the largest accepted, and a 6 is
        // refused after the loop.
        if (c < L'0' || c > L'9' || value > 0xFFFFFFFFu / 10) {
            *ok = false;
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - L'0');
    }
    if (value == 0 || value > 0xFFFFFFFFu) {
        *ok = false;
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::wstring RefusalText(HRESULT hr) {
    wchar_t code[16];
    std::swprintf(code, std::size(code), L"0x%08lX", static_cast<unsigned long>(hr));
    std::wstring why;
    switch (hr) {
        case VFW_E_NOT_STOPPED:
            why = L"The graph is running: stop it to change the format.";
            break;
        case VFW_E_TYPE_NOT_ACCEPTED:
            why = L"The connected filter does not accept that format.";
            break;
        // Also reached from the page's own check in Apply, before the filter is asked.
        case E_INVALIDARG:
            why = L"The filter cannot use that many frames per buffer: a buffer holds at most " +
                  std::to_wstring(kMaxAllocatorBytes) + L" bytes (1 GiB).";
            break;
        default:
            why = L"The filter refused the change.";
            break;
    }
    return why + L" The settings stay as they were (" + code + L").";
}
