/*
 * Runs the built tools as child processes and turns what they leave behind into values a test can
 * compare. A probe run's captured text is kept whole and also split into "name: value" facts,
 * which the lookups on the result then read as text or as a number. WAV files are read back whole
 * and walked chunk by chunk, with the header fields reported as found for the test to judge.
 */
#include "tests/probe/ProbeTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace probetest {

namespace {

using qltest::BuiltFile;
using qltest::RunWithOutput;

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Splits at the first colon, so a value may hold further colons, as a device moniker does. If a
// name occurs twice, the first line's value stays, since emplace does not overwrite.
std::map<std::string, std::string> ParseFacts(const std::string& output) {
    std::map<std::string, std::string> facts;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == ' ') continue;  // histogram rows
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        facts.emplace(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return facts;
}

uint16_t Get16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// The cast comes before the shift because a uint16_t promotes to signed int, which a high half of
// 0x8000 or more would overflow.
uint32_t Get32(const uint8_t* at) {
    return Get16(at) | static_cast<uint32_t>(Get16(at + 2)) << 16;
}

}  // namespace

std::wstring SilenceDllPath() {
    return BuiltFile(QL_SILENCE_DLL_RELATIVE_PATH);
}

std::wstring ProbePath() {
    return BuiltFile(QL_PROBE_RELATIVE_PATH);
}

std::optional<DWORD> RunQlDevice(const std::wstring& arguments) {
    return RunWithOutput(L"\"" + BuiltFile(QL_DEVICE_TOOL_RELATIVE_PATH) + L"\" " + arguments,
                         nullptr);
}

std::string ProbeRun::Fact(const std::string& name) const {
    const auto found = facts.find(name);
    return found == facts.end() ? "" : found->second;
}

// Takes the first number in the value and ignores text around it: "48 bytes" gives 48. A missing
// fact reads as "" and so gives nullopt.
std::optional<double> ProbeRun::Number(const std::string& name) const {
    const std::string value = Fact(name);
    const size_t at = value.find_first_of("-0123456789");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(value.c_str() + at, nullptr);
}

ProbeRun RunProbe(const std::wstring& arguments) {
    qltest::ChildRun child = qltest::RunCapturingOutput(L"\"" + ProbePath() + L"\" " + arguments);
    ProbeRun run;
    run.exitCode = child.exitCode;
    run.output = std::move(child.output);
    // Parses run.output, not child.output, which has been moved from by now.
    run.facts = ParseFacts(run.output);
    return run;
}

std::optional<WavFile> ReadWavFile(const std::wstring& path) {
    const std::optional<std::string> bytes = qltest::ReadWholeFile(path);
    if (!bytes || bytes->size() < 12) return std::nullopt;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes->data());
    WavFile wav;
    wav.riffWave = std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0;
    wav.riffSize = Get32(b + 4);
    for (size_t at = 12; at + 8 <= bytes->size();) {
        const uint32_t size = Get32(b + at + 4);
        const size_t body = at + 8;
        // The loop condition keeps body within the file, so this subtraction cannot wrap.
        if (size > bytes->size() - body) return std::nullopt;  // a chunk beyond the file's end
        if (std::memcmp(b + at, "fmt ", 4) == 0 && size >= 16) {
            wav.hasFormat = true;
            wav.formatTag = Get16(b + body);
            wav.channels = Get16(b + body + 2);
            wav.samplesPerSecond = Get32(b + body + 4);
            wav.bytesPerSecond = Get32(b + body + 8);
            wav.blockAlign = Get16(b + body + 12);
            wav.bitsPerSample = Get16(b + body + 14);
        } else if (std::memcmp(b + at, "data", 4) == 0) {
            wav.hasData = true;
            wav.data.assign(b + body, b + body + size);
        }
        // A 5-byte chunk at 12 has its body at 20 and the next header at 26.
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    return wav;
}

}  // namespace probetest
