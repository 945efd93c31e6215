// Helpers for the probe tests: where the built probe and DLL are, regsvr32 in the test's prefix,
// running the probe with its output caught, and reading its "name: value" report and a WAV file.
// Each test runs in its own process on one thread.
#pragma once

#include "tests/common/ChildProgram.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace probetest {

std::wstring SilenceDllPath();
std::wstring ProbePath();
// A fresh path in the temporary folder (the file does not exist yet).
using qltest::TempFilePath;

// regsvr32 of the test's own bitness with the switches (L"/s" or L"/u /s") on the module.
using qltest::RunRegsvr32;
// qldevice with the arguments (L"install", L"remove"): its exit code, as RunRegsvr32.
std::optional<DWORD> RunQlDevice(const std::wstring& arguments);

struct ProbeRun {
    std::optional<DWORD> exitCode;  // none: it did not end within the time limit (killed)
    std::string output;             // standard output and error together
    std::map<std::string, std::string> facts;  // "name: value" lines of the report

    // The fact's value, or "" when the report has no such line.
    std::string Fact(const std::string& name) const;
    // The first number in the fact's value, or nothing.
    std::optional<double> Number(const std::string& name) const;
};

// Runs qlprobe.exe with the arguments and waits for it (bounded).
ProbeRun RunProbe(const std::wstring& arguments);

// The parts of a WAV file a test looks at, read by walking its RIFF chunks.
struct WavFile {
    bool riffWave = false;
    uint32_t riffSize = 0;
    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
    uint32_t samplesPerSecond = 0, bytesPerSecond = 0;
    bool hasFormat = false, hasData = false;
    std::vector<uint8_t> data;
};
std::optional<WavFile> ReadWavFile(const std::wstring& path);

}  // namespace probetest
