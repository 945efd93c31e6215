// qlprobe as a user runs it: the DLL registered in the prefix, the probe started as its own
// process, its report and WAV file read back. Only structural facts are checked (stamps, data,
// counts against the run time within generous bounds), never timing figures.
#include "ProbeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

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

TEST_F(ProbeWithRegisteredFilter, RefusesWhatItCannotRunWithItsOwnExitCodes) {
    struct Refusal {
        const wchar_t* arguments;
        DWORD exitCode;
        const char* says;
    };
    const Refusal refusals[] = {
        {L"--clock renderer", 2, "the Null Renderer has none"},
        {L"--seconds 0", 1, "bad value for --seconds"},
        {L"--seconds 2x", 1, "bad value for --seconds"},
        {L"--frames 0", 1, "bad value for --frames"},
        {L"--frames 480001", 1, "bad value for --frames"},
        {L"--renderer wasapi", 1, "bad value for --renderer"},
        {L"--clock", 1, "bad value for --clock"},
        {L"--volume 3", 1, "unknown option"},
    };
    for (const Refusal& r : refusals) {
        const ProbeRun run = RunProbe(r.arguments);
        EXPECT_EQ(run.exitCode, r.exitCode) << r.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(r.says), std::string::npos) << r.arguments << "\n" << run.output;
    }
}

TEST(ProbeWithoutRegistration, FailsToBuildAndNamesTheMissingRegistration) {
    ASSERT_EQ(RunRegsvr32(L"/u /s", SilenceDllPath()), 0u);
    const ProbeRun run = RunProbe(L"--seconds 1");
    EXPECT_EQ(run.exitCode, 2u) << run.output;
    EXPECT_NE(run.Fact("result").find("QLSilenceSource.dll registered"), std::string::npos)
        << run.output;
}

}  // namespace
