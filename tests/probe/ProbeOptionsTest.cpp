// The probe's command line as the parser reads it: what it refuses, with which message, and the
// options it keeps.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/qlprobe/ProbeOptions.h"

namespace {

// The arguments split at blanks, after the program's name.
ParsedOptions Parse(const std::wstring& commandLine) {
    // The parser takes its arguments as wmain gets them, so element 0 is the program's name and
    // must not be read as an option.
    std::vector<std::wstring> words = {L"qlprobe"};
    std::wistringstream in(commandLine);
    for (std::wstring word; in >> word;) words.push_back(word);
    // The pointers are taken once words is complete, because a growing vector moves its strings.
    // They dangle after the return, so ParsedOptions has to hold its own copies of the text.
    std::vector<const wchar_t*> argv;
    for (const std::wstring& word : words) argv.push_back(word.c_str());
    // No null pointer follows the last argument here, unlike in wmain's argv, so the parser must
    // stop by the count.
    return ParseProbeOptions(static_cast<int>(argv.size()), argv.data());
}

std::string Narrow(const std::wstring& text) {
    // Each character is cut to one byte, which keeps ASCII text intact and lets a failed check
    // print it readably.
    return std::string(text.begin(), text.end());
}

}  // namespace

// An option that takes a value and is followed by another option, or by nothing, is refused as
// missing its value, whichever option it is; the next option is not taken as its value.
TEST(ProbeOptions, AnOptionFollowedByAnotherOptionIsMissingItsValue) {
    const wchar_t* const takingValues[] = {L"--source", L"--builder",   L"--renderer", L"--clock",
                                           L"--frames", L"--buffer-ms", L"--streams",  L"--seconds",
                                           L"--wav",    L"--machine"};
    for (const wchar_t* option : takingValues) {
        const std::wstring name = option;
        const std::wstring expected = L"missing value for " + name;
        for (const std::wstring& commandLine :
             {name + L" --seconds 2", L"--seconds 2 " + name + L" --clock none",
              L"--streams 1 " + name, name + L" --help"}) {
            EXPECT_EQ(Narrow(expected), Narrow(Parse(commandLine).error)) << Narrow(commandLine);
        }
    }
}

TEST(ProbeOptions, RefusesWhatTheProbeCannotRun) {
    struct Case {
        const wchar_t* commandLine;
        const char* error;
    };
    const Case cases[] = {
        {L"--seconds 1 --wav --clock", "missing value for --wav"},
        {L"--wav --seconds 2", "missing value for --wav"},
        // A run shorter than a second may receive nothing: the stream starts 200 ms in.
        {L"--seconds 0.001", "bad value for --seconds: \"0.001\""},
        {L"--seconds 0.999", "bad value for --seconds: \"0.999\""},
        {L"--seconds 86400.5", "bad value for --seconds: \"86400.5\""},
        {L"--seconds -1", "bad value for --seconds: \"-1\""},
        {L"--wav=", "bad value for --wav: \"\""},
        {L"--machine=", "bad value for --machine: \"\""},
        {L"--volume 3", "unknown option --volume"},
        {L"--load a.bin --source device",
         "--load creates the filter from its file: it cannot go with --source device"},
        {L"--device x --load a.bin",
         "--load creates the filter from its file: it cannot go with --source device"},
        {L"--save a.bin --streams 2",
         "--save, --load and --properties are for one filter: they cannot go with --streams "
         "above 1"},
        {L"--properties --streams 3",
         "--save, --load and --properties are for one filter: they cannot go with --streams "
         "above 1"},
        {L"--device=", "bad value for --device: \"\""},
        {L"--save --seconds 1", "missing value for --save"},
        {L"--frames 0", "bad value for --frames: \"0\""},
        {L"--frames 268435457", "bad value for --frames: \"268435457\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error, Narrow(Parse(c.commandLine).error)) << Narrow(c.commandLine);
    }
}

TEST(ProbeOptions, TheSavedFilterDeviceAndPageOptions) {
    // --device alone also switches the source to the capture device.
    const ParsedOptions device = Parse(L"--device QL-Silence-Filter-mono");
    ASSERT_EQ(Narrow(device.error), "");
    EXPECT_EQ(device.options.source, SourceChoice::Device);
    EXPECT_EQ(device.options.deviceName, L"QL-Silence-Filter-mono");
    // The device name has a default even when no device is asked for, so --source device needs no
    // name.
    const ParsedOptions plain = Parse(L"");
    EXPECT_EQ(plain.options.deviceName, L"QL Silence Filter");
    EXPECT_FALSE(plain.options.properties);
    const ParsedOptions kept = Parse(L"--save s.bin --properties --seconds 1");
    ASSERT_EQ(Narrow(kept.error), "");
    EXPECT_EQ(kept.options.savePath, L"s.bin");
    EXPECT_TRUE(kept.options.properties);
    EXPECT_EQ(Parse(L"--load l.bin").options.loadPath, L"l.bin");
}

TEST(ProbeOptions, KeepsTheValuesItAccepts) {
    struct Case {
        const wchar_t* commandLine;
        double seconds;
        const wchar_t* wavPath;
        ClockChoice clock;
    };
    // The empty line shows the defaults that the other cases keep for what they leave out. In the
    // last case the clock stays Graph, which proves that "--clock" was taken as the path and not
    // read again as an option.
    const Case cases[] = {
        {L"", 5.0, L"", ClockChoice::Graph},
        {L"--seconds 1", 1.0, L"", ClockChoice::Graph},
        {L"--seconds 86400", 86400.0, L"", ClockChoice::Graph},
        {L"--seconds 2 --wav out.wav --clock none", 2.0, L"out.wav", ClockChoice::None},
        {L"--wav -out.wav", 5.0, L"-out.wav", ClockChoice::Graph},
        // Given with '=', a value may start with "--" on purpose.
        {L"--wav=--clock --seconds=1.5", 1.5, L"--clock", ClockChoice::Graph},
    };
    for (const Case& c : cases) {
        const ParsedOptions parsed = Parse(c.commandLine);
        EXPECT_EQ("", Narrow(parsed.error)) << Narrow(c.commandLine);
        // Exact comparison of doubles works because 1.5 and the whole numbers used here have exact
        // binary forms.
        EXPECT_EQ(c.seconds, parsed.options.seconds) << Narrow(c.commandLine);
        EXPECT_EQ(Narrow(c.wavPath), Narrow(parsed.options.wavPath)) << Narrow(c.commandLine);
        EXPECT_EQ(c.clock, parsed.options.clock) << Narrow(c.commandLine);
    }
}
