// qlprobe as a user runs it: the DLL registered in the prefix, the probe started as its own
// process, its report and WAV file read back. Only structural facts are checked (stamps, data,
// counts against the run time within generous bounds), never timing figures.
#include "tests/probe/ProbeTestSupport.h"
#include "tests/common/ConsoleRun.h"
#include "format/SilenceFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

using namespace probetest;

namespace {

constexpr double kBytesPerSecond = 192000;
constexpr double kStartLeadSeconds = 0.2;  // the stream's time zero lies this far after Run

class ProbeWithRegisteredFilter : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RunRegsvr32(L"/s", dll), 0u); }
    void TearDown() override { EXPECT_EQ(RunRegsvr32(L"/u /s", dll), 0u); }

    const std::wstring dll = SilenceDllPath();
};

// The stream is paced by a clock that runs at the wall's pace: it cannot hold more than the run
// lasted, and even a slow machine delivers a good part of it (a late stream catches up).
void ExpectStreamFitsRun(const ProbeRun& run, double bytes) {
    const std::optional<double> wall = run.Number("run");
    ASSERT_TRUE(wall) << run.output;
    const double stream = bytes / kBytesPerSecond;
    EXPECT_LE(stream, *wall + 0.05) << run.output;
    EXPECT_GE(stream, 0.25 * (*wall - kStartLeadSeconds)) << run.output;
}

TEST_F(ProbeWithRegisteredFilter, WavFileHoldsTheRunAsSilent48kHzStereo16BitPcm) {
    const std::wstring wavPath = TempFilePath(L"qlprobe-wav-");
    const ProbeRun run = RunProbe(L"--seconds 2 --wav \"" + wavPath + L"\"");
    const std::optional<WavFile> wav = ReadWavFile(wavPath);
    ::DeleteFileW(wavPath.c_str());
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_TRUE(wav) << "no readable WAV file\n" << run.output;

    EXPECT_TRUE(wav->riffWave);
    ASSERT_TRUE(wav->hasFormat);
    ASSERT_TRUE(wav->hasData);
    EXPECT_EQ(wav->formatTag, 1u);  // WAVE_FORMAT_PCM
    EXPECT_EQ(wav->channels, 2u);
    EXPECT_EQ(wav->samplesPerSecond, 48000u);
    EXPECT_EQ(wav->bitsPerSample, 16u);
    EXPECT_EQ(wav->blockAlign, 4u);
    EXPECT_EQ(wav->bytesPerSecond, 192000u);
    EXPECT_EQ(wav->riffSize, 36u + wav->data.size());

    EXPECT_EQ(wav->data.size() % 4, 0u);
    EXPECT_EQ(static_cast<double>(wav->data.size()), run.Number("bytes").value_or(-1));
    ExpectStreamFitsRun(run, static_cast<double>(wav->data.size()));
    EXPECT_TRUE(std::all_of(wav->data.begin(), wav->data.end(), [](uint8_t b) { return b == 0; }));
}

struct ProbeCase {
    const char* name;
    const wchar_t* arguments;
    const char* clock;  // part of the report's clock line
    double bytesPerBuffer;
};

// Names the case in test listings, rather than its bytes.
void PrintTo(const ProbeCase& c, std::ostream* out) {
    *out << c.name;
}

// Each renderer and each clock choice at least once, and a changed buffer size with each
// renderer.
const ProbeCase kCases[] = {
    {"NullGraphClock", L"--renderer null", "the filter's clock (--clock graph)", 1920},
    {"NullFilterClock960Frames", L"--renderer null --clock filter --frames 960",
     "the filter's clock", 3840},
    {"NullSystemClock", L"--renderer null --clock system", "system clock", 1920},
    {"NullNoClock", L"--renderer null --clock none", "none", 1920},
    {"DSoundGraphClock", L"--renderer dsound", "the DirectSound Renderer's clock (--clock graph)",
     1920},
    {"DSoundRendererClock441Frames", L"--renderer dsound --clock renderer --frames 441",
     "the DirectSound Renderer's clock", 1764},
};

class ProbeGraphs : public ProbeWithRegisteredFilter,
                    public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeGraphs, DeliverContiguousSilenceForTheRunTime) {
    const ProbeCase& c = GetParam();
    const ProbeRun run = RunProbe(std::wstring(c.arguments) + L" --seconds 2");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(run.Fact("result"), "ok") << run.output;
    EXPECT_NE(run.Fact("clock").find(c.clock), std::string::npos) << run.output;
    EXPECT_EQ(run.Fact("all zero"), "yes") << run.output;
    EXPECT_EQ(run.Fact("contiguous").rfind("yes", 0), 0u) << run.output;
    EXPECT_EQ(run.Fact("first buffer").rfind("start 0 stop 100000", 0), 0u) << run.output;

    const std::optional<double> buffers = run.Number("buffers");
    const std::optional<double> bytes = run.Number("bytes");
    ASSERT_TRUE(buffers && bytes) << run.output;
    EXPECT_GT(*buffers, 0);
    EXPECT_EQ(*bytes, *buffers * c.bytesPerBuffer) << run.output;
    ExpectStreamFitsRun(run, *bytes);
}

INSTANTIATE_TEST_SUITE_P(RendererAndClock, ProbeGraphs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) {
                             return std::string(info.param.name);
                         });

// A command line, the exit code the probe must give for it and a text its output must hold.
struct ProbeCommand {
    const wchar_t* arguments;
    DWORD exitCode;
    std::string says;
};

template <size_t N>
void ExpectProbeAnswers(const ProbeCommand (&commands)[N]) {
    for (const ProbeCommand& c : commands) {
        const ProbeRun run = RunProbe(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

TEST_F(ProbeWithRegisteredFilter, RefusesWhatItCannotRunWithItsOwnExitCodes) {
    const ProbeCommand refusals[] = {
        {L"--clock renderer", 2, "the Null Renderer has none"},
        {L"--seconds 0", 1, "bad value for --seconds"},
        {L"--seconds 2x", 1, "bad value for --seconds"},
        {L"--frames 0", 1, "bad value for --frames"},
        {L"--frames 268435457", 1, "bad value for --frames"},
        // In the default format's frames the most the filter takes; of 6-byte frames, too many.
        {L"--frames 268435456 --format 48000/2/24", 2, "set the frames per buffer"},
        {L"--renderer wasapi", 1, "bad value for --renderer"},
        {L"--clock", 1, "missing value for --clock"},
        {L"--seconds 1 --wav --clock", 1, "missing value for --wav"},
        {L"--seconds 0.5", 1, "bad value for --seconds"},
        {L"--volume 3", 1, "unknown option"},
        {L"--source usb", 1, "bad value for --source"},
        {L"--builder auto", 1, "bad value for --builder"},
        {L"--buffer-ms 0", 1, "bad value for --buffer-ms"},
        {L"--buffer-ms 10001", 1, "bad value for --buffer-ms"},
        {L"--streams 0", 1, "bad value for --streams"},
        {L"--streams 257", 1, "bad value for --streams"},
        {L"--frames 480 --buffer-ms 10", 1, "both set the buffer size"},
        {L"--streams 2 --wav x.wav", 1, "--wav writes one stream"},
        // Not installed as a capture device: the probe names the step and the remedy.
        {L"--source device", 2, "qldevice install"},
    };
    ExpectProbeAnswers(refusals);
}

// The place in the pin's table of the first entry of `rate`, as a host that names only the rate
// finds it.
size_t FirstEntryOfRate(uint32_t rate) {
    size_t entry = 0;
    while (entry < kSilenceFormatTable.size() &&
           kSilenceFormatTable[entry].framesPerSecond != rate) {
        ++entry;
    }
    return entry;
}

// --format as a capture host asks: the first capability with the fields given, the buffer length
// of --buffer-ms in that format's bytes; --list-formats shows the capabilities in that order.
TEST_F(ProbeWithRegisteredFilter, FormatOptionsAskThroughStreamConfigOrAreRefused) {
    const std::string count = std::to_string(kSilenceFormatTable.size());
    const ProbeCommand cases[] = {
        {L"--list-formats", 0, count + " capabilities of the pin"},
        {L"--list-formats", 0, "  0  48000 Hz, 2 channels, 16-bit PCM, WAVEFORMATEX\r\n"},
        {L"--format 44100// --seconds 1", 0,
         "capability " + std::to_string(FirstEntryOfRate(44100)) + " of " + count +
             ",  44100 Hz, 2 channels, 16-bit"},
        {L"--format /6/ --seconds 1", 0, "48000 Hz, 6 channels, 16-bit PCM, WAVEFORMATEXTENSIBLE"},
        {L"--format 11025/1/8 --buffer-ms 50 --seconds 1", 0, "50 ms = 551 bytes"},
        {L"--format 12000/1/16", 2, "find a capability with the fields of --format 12000/1/16"},
        {L"--format 44100", 1, "bad value for --format"},
        {L"--format 44100/1/16/2", 1, "bad value for --format"},
        {L"--format 48000/2/f", 1, "bad value for --format"},
        {L"--format 0/1/16", 1, "bad value for --format"},
    };
    ExpectProbeAnswers(cases);
}

// A capture host's way to the filter: the device installed with qldevice, the graph built by
// the capture graph builder, the buffer length asked through the pin.
class ProbeAsCaptureHost : public ProbeWithRegisteredFilter {
protected:
    void SetUp() override {
        ProbeWithRegisteredFilter::SetUp();
        ASSERT_EQ(RunQlDevice(L"install"), 0u);
    }
    void TearDown() override {
        EXPECT_EQ(RunQlDevice(L"remove"), 0u);
        ProbeWithRegisteredFilter::TearDown();
    }
};

TEST_F(ProbeAsCaptureHost, DeviceThroughCaptureBuilderWith50MsBuffersDeliversContiguousSilence) {
    const ProbeRun run = RunProbe(L"--source device --builder capture --buffer-ms 50 --seconds 2");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(run.Fact("result"), "ok") << run.output;
    EXPECT_NE(run.Fact("source").find("the audio capture device \"QL Silence Filter\", "
                                      "@device:sw:{33D9A762-90C8-11D0-BD43-00A0C911CE86}"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.Fact("builder").find("ICaptureGraphBuilder2::RenderStream(PIN_CATEGORY_CAPTURE"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.Fact("buffers asked").rfind("50 ms = 9600 bytes", 0), 0u) << run.output;
    EXPECT_NE(run.Fact("allocator").find("of 9600 bytes"), std::string::npos) << run.output;
    EXPECT_EQ(run.Fact("all zero"), "yes") << run.output;
    EXPECT_EQ(run.Fact("contiguous").rfind("yes", 0), 0u) << run.output;
    EXPECT_EQ(run.Fact("first buffer").rfind("start 0 ", 0), 0u) << run.output;

    const std::optional<double> buffers = run.Number("buffers");
    const std::optional<double> bytes = run.Number("bytes");
    ASSERT_TRUE(buffers && bytes) << run.output;
    EXPECT_GT(*buffers, 0);
    EXPECT_EQ(*bytes, *buffers * 9600) << run.output;
    ExpectStreamFitsRun(run, *bytes);
}

// Device entries with formats no host's command line can ask for, bound by name with no
// SetFormat: the probe connects in the entry's format and reports the settings as loaded.
TEST_F(ProbeAsCaptureHost, NamedEntriesOf24BitAndFloatConnectInTheirFormat) {
    struct Case {
        const wchar_t* install;
        const wchar_t* name;
        const char* mediaType;
        const char* allocator;
        const char* settings;
    };
    const Case cases[] = {
        {L"--format 96000/6/24 --frames 960", L"QL Silence Filter 24-bit 5.1",
         "96000 Hz, 6 channels, 24 bits, block 18", "of 17280 bytes",
         "format 96000/6/24 chosen, 960 frames per buffer (IPersistStream)"},
        {L"--format 48000/2/32f", L"QL Silence Filter float",
         "tag 3, 48000 Hz, 2 channels, 32 bits", "of 3840 bytes",
         "format 48000/2/32f chosen, buffers of 10 ms of the format (IPersistStream)"},
    };
    for (const Case& c : cases) {
        const std::wstring name = L"\"" + std::wstring(c.name) + L"\"";
        ASSERT_EQ(RunQlDevice(L"install --name " + name + L" " + c.install), 0u);
        const ProbeRun run = RunProbe(L"--device " + name + L" --builder capture --seconds 1");
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(run.Fact("result"), "ok") << run.output;
        EXPECT_NE(run.Fact("media type").find(c.mediaType), std::string::npos) << run.output;
        EXPECT_NE(run.Fact("allocator").find(c.allocator), std::string::npos) << run.output;
        EXPECT_EQ(run.Fact("settings"), c.settings) << run.output;
        EXPECT_EQ(run.Fact("all zero"), "yes") << run.output;
        EXPECT_EQ(run.Fact("contiguous").rfind("yes", 0), 0u) << run.output;
    }
    EXPECT_EQ(RunQlDevice(L"remove --all"), 0u);
}

// A filter set up and saved by one probe streams, in another process, in the saved format and
// frame count; a file that holds no filter is refused with the step named.
TEST_F(ProbeWithRegisteredFilter, ASavedFilterLoadsInAnotherProcessWithItsFormatAndFrames) {
    const std::wstring path = TempFilePath(L"qlprobe-saved-");
    const ProbeRun save =
        RunProbe(L"--format 44100/1/16 --frames 441 --save \"" + path + L"\" --seconds 1");
    ASSERT_EQ(save.exitCode, 0u) << save.output;
    EXPECT_EQ(save.Fact("saved").rfind(std::string(path.begin(), path.end()) + ", 48 bytes", 0), 0u)
        << save.output;
    const char* settings = "format 44100/1/16 chosen, 441 frames per buffer (IPersistStream)";
    EXPECT_EQ(save.Fact("settings"), settings) << save.output;

    const ProbeRun load = RunProbe(L"--load \"" + path + L"\" --seconds 2");
    ASSERT_EQ(load.exitCode, 0u) << load.output;
    EXPECT_NE(load.Fact("source").find("OleLoadFromStream (--load)"), std::string::npos)
        << load.output;
    EXPECT_EQ(load.Fact("format asked"), "") << load.output;  // nothing asked: all from the file
    EXPECT_NE(load.Fact("media type").find("44100 Hz, 1 channel, 16 bits"), std::string::npos)
        << load.output;
    EXPECT_NE(load.Fact("allocator").find("of 882 bytes"), std::string::npos) << load.output;
    EXPECT_EQ(load.Fact("settings"), settings) << load.output;
    EXPECT_EQ(load.Fact("result"), "ok") << load.output;

    const std::wstring wavPath = TempFilePath(L"qlprobe-notsaved-");
    ASSERT_EQ(RunProbe(L"--seconds 1 --wav \"" + wavPath + L"\"").exitCode, 0u);
    const ProbeRun foreign = RunProbe(L"--load \"" + wavPath + L"\" --seconds 1");
    EXPECT_EQ(foreign.exitCode, 2u) << foreign.output;
    EXPECT_NE(foreign.output.find("load the filter saved in"), std::string::npos) << foreign.output;
    ::DeleteFileW(path.c_str());
    ::DeleteFileW(wavPath.c_str());
}

TEST_F(ProbeWithRegisteredFilter, FourStreamsEachDeliverContiguousSilenceAndShareOneReport) {
    const ProbeRun run = RunProbe(L"--streams 4 --seconds 2");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(run.Fact("result"), "ok") << run.output;
    EXPECT_EQ(run.Fact("streams").rfind("4, ", 0), 0u) << run.output;
    EXPECT_EQ(run.Fact("all zero"), "yes") << run.output;
    EXPECT_EQ(run.Fact("contiguous").rfind("yes", 0), 0u) << run.output;
    EXPECT_NE(run.Fact("cpu").find("per stream"), std::string::npos) << run.output;

    const std::optional<double> buffers = run.Number("buffers");
    const std::optional<double> bytes = run.Number("bytes");
    const std::optional<double> late = run.Number("lateness ms");
    ASSERT_TRUE(buffers && bytes && late) << run.output;
    EXPECT_EQ(*bytes, *buffers * 1920) << run.output;
    // Every stream delivered: the fewest buffers of one stream is the first number after "(".
    const std::string counts = run.Fact("buffers");
    const size_t open = counts.find('(');
    ASSERT_NE(open, std::string::npos) << run.output;
    EXPECT_GT(std::strtod(counts.c_str() + open + 1, nullptr), 0) << run.output;
    EXPECT_NE(run.Fact("lateness ms")
                  .find("(" + std::to_string(static_cast<long long>(*buffers)) +
                        " buffers of all streams)"),
              std::string::npos)
        << run.output;
    // Each stream is paced: a quarter of the bytes fits the run time.
    ExpectStreamFitsRun(run, *bytes / 4);
}

TEST(ProbeWithoutRegistration, FailsToBuildAndNamesTheMissingRegistration) {
    ASSERT_EQ(RunRegsvr32(L"/u /s", SilenceDllPath()), 0u);
    const ProbeRun run = RunProbe(L"--seconds 1");
    EXPECT_EQ(run.exitCode, 2u) << run.output;
    // Told apart from a registration whose file is gone: the class is not registered at all.
    EXPECT_NE(run.Fact("result").find("by its class identifier: it is not registered ("),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.Fact("result").find("(0x80040154)"), std::string::npos) << run.output;
}

}  // namespace

// What the probe says is printed whole, whatever its letters: as UTF-8 when its output goes to a
// file, and to a console as the characters themselves.
TEST(ProbeCommandLine, PrintsTextOutsideTheCodePageWhole) {
    const std::wstring option = L"--Stille-Gr\u00f6\u00dfe-\u2013-\u03a3\u03a9";
    const ProbeRun redirected = RunProbe(option);
    EXPECT_EQ(redirected.exitCode, 1u);
    EXPECT_NE(redirected.output.find("unknown option --Stille-Gr\xc3\xb6\xc3\x9f"
                                     "e-\xe2\x80\x93-\xce\xa3\xce\xa9\r\n"),
              std::string::npos)
        << redirected.output;
    EXPECT_NE(redirected.output.find("usage: qlprobe"), std::string::npos)
        << "the text goes on after the name\n"
        << redirected.output;

    const qltest::ConsoleRun console = qltest::RunInConsole(L"\"" + ProbePath() + L"\" " + option);
    ASSERT_TRUE(console.consoleMade) << GetLastError();
    EXPECT_EQ(console.exitCode, 1u);
    EXPECT_TRUE(console.Shows(L"unknown option " + option));
    EXPECT_TRUE(console.Shows(L"usage: qlprobe"));
}
