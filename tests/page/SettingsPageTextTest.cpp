// What the settings page says of a choice: the format's label and figures, a buffer in frames,
// milliseconds and bytes (the format's 10 ms when no frames are set) and when it takes effect on
// a connected pin, the frame count typed, and why a change was refused.
#include "page/SettingsPageText.h"

#include <vfwmsgs.h>

#include <gtest/gtest.h>

namespace {

const PcmFormat& Format(uint32_t rate, uint16_t channels, uint16_t bits, bool isFloat = false) {
    return kSilenceFormatTable[FindSilenceFormatByFields(rate, channels, bits, isFloat)
                                   .value_or(0)];
}

}  // namespace

TEST(SettingsPageText, LabelsAndFiguresOfAFormat) {
    EXPECT_EQ(FormatLabel(Format(44100, 1, 16)), L"44100 Hz, 1 channel, 16-bit PCM");
    EXPECT_EQ(FormatLabel(Format(48000, 2, 32, true)), L"48000 Hz, 2 channels, 32-bit float");
    EXPECT_EQ(AnyFormatLabel(), L"The program's choice (default 48000 Hz, 2 channels, 16-bit PCM)");
    EXPECT_EQ(FormatInfo(Format(96000, 6, 24)), L"1728000 bytes per second, 18 bytes per frame");
    EXPECT_EQ(StreamInfo(kDefaultSilenceFormat, false),
              L"Streaming now: 48000 Hz, 2 channels, 16-bit PCM (not connected)");
}

TEST(SettingsPageText, ABufferInFramesMillisecondsAndBytes) {
    struct Case {
        const PcmFormat* format;
        std::optional<uint32_t> frames;
        const wchar_t* text;
    };
    const Case cases[] = {
        {&kDefaultSilenceFormat, std::nullopt,
         L"480 frames = 10.000 ms, 1920 bytes per buffer (10 ms of the format)"},
        {&Format(11025, 2, 16), std::nullopt,
         L"110 frames = 9.977 ms, 440 bytes per buffer (10 ms of the format)"},
        {&Format(44100, 1, 16), 4410, L"4410 frames = 100.000 ms, 8820 bytes per buffer"},
        {&Format(8000, 1, 8), 1, L"1 frames = 0.125 ms, 1 bytes per buffer"},
        // Figures in 64 bits: no wrap for the largest count a DWORD holds.
        {&Format(192000, 8, 32), 0xFFFFFFFFu,
         L"4294967295 frames = 22369621.328 ms, 137438953440 bytes per buffer"},
    };
    for (const Case& c : cases) EXPECT_EQ(BufferInfo(*c.format, c.frames), c.text);
}

// While connected, the connection's allocator bounds the stream's buffers: a smaller buffer
// applies from the next one, a larger one only once the pin connects again, and the page says so.
TEST(SettingsPageText, ALargerBufferThanTheConnectionsSaysItComesWithTheNextConnection) {
    struct Case {
        std::optional<uint32_t> frames;
        uint32_t connectionBytes;
        const wchar_t* text;
    };
    const Case cases[] = {
        {960, 0, L"960 frames = 20.000 ms, 3840 bytes per buffer"},
        {960, 1920,
         L"960 frames = 20.000 ms, 3840 bytes per buffer from the next connection (1920 until "
         L"then)"},
        {480, 1920, L"480 frames = 10.000 ms, 1920 bytes per buffer"},
        {240, 1920, L"240 frames = 5.000 ms, 960 bytes per buffer"},
        {std::nullopt, 960,
         L"480 frames = 10.000 ms, 1920 bytes per buffer (10 ms of the format) from the next "
         L"connection (960 until then)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BufferInfo(kDefaultSilenceFormat, c.frames, c.connectionBytes), c.text)
            << c.connectionBytes;
    }
}

TEST(SettingsPageText, TheFrameCountTyped) {
    struct Case {
        const wchar_t* text;
        bool ok;
        std::optional<uint32_t> frames;
    };
    const Case cases[] = {
        {L"", true, std::nullopt},          {L"441", true, 441},
        {L"4294967295", true, 0xFFFFFFFFu}, {L"4294967296", false, std::nullopt},
        {L"0", false, std::nullopt},        {L"12a", false, std::nullopt},
        {L"-1", false, std::nullopt},       {L"99999999999", false, std::nullopt},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(ParseFramesText(c.text, &ok), c.frames) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

TEST(SettingsPageText, RefusalsSayWhyAndThatNothingChanged) {
    EXPECT_EQ(RefusalText(VFW_E_NOT_STOPPED),
              L"The graph is running: stop it to change the format. The settings stay as they "
              L"were (0x80040224).");
    EXPECT_EQ(RefusalText(VFW_E_TYPE_NOT_ACCEPTED),
              L"The connected filter does not accept that format. The settings stay as they were "
              L"(0x8004022A).");
    EXPECT_EQ(RefusalText(E_INVALIDARG).rfind(L"The filter cannot use that many frames", 0), 0u);
    EXPECT_NE(RefusalText(E_INVALIDARG).find(L"at most 1073741824 bytes"), std::wstring::npos)
        << "names the limit a buffer must keep";
    EXPECT_EQ(RefusalText(E_FAIL),
              L"The filter refused the change. The settings stay as they "
              L"were (0x80004005).");
}
