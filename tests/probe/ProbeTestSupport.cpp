#include "ProbeTestSupport.h"

#include "UniqueHandle.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace probetest {

namespace {

constexpr DWORD kProcessLimitMs = 60000;

std::wstring ExecutableDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\'));
}

// The build gives each file's place relative to this executable's directory.
std::wstring BuiltFile(const char* relative) {
    std::wstring joined = ExecutableDirectory() + L"\\";
    for (const char* c = relative; *c; ++c) joined += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(joined.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : joined;
}

// Runs the command line with standard output and error going to `output`; its exit code, or
// nothing after the time limit (the process is then ended).
std::optional<DWORD> RunWithOutput(std::wstring commandLine, HANDLE output) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = output ? STARTF_USESTDHANDLES : 0;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr, 0,
                          nullptr, nullptr, &startup, &info)) {
        return std::nullopt;
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    if (::WaitForSingleObject(process.Get(), kProcessLimitMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.Get(), 1);
        ::WaitForSingleObject(process.Get(), 5000);
        return std::nullopt;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.Get(), &code)) return std::nullopt;
    return code;
}

std::string ReadAll(HANDLE file) {
    std::string text;
    if (::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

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

uint32_t Get32(const uint8_t* at) {
    return Get16(at) | static_cast<uint32_t>(Get16(at + 2)) << 16;
}

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::wstring& path) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > (1 << 30)) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() &&
        (!::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
         got != bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::wstring SilenceDllPath() {
    return BuiltFile(QL_SILENCE_DLL_RELATIVE_PATH);
}

std::wstring ProbePath() {
    return BuiltFile(QL_PROBE_RELATIVE_PATH);
}

std::wstring TempFilePath(const wchar_t* prefix) {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(::GetTickCount64()) + L".tmp";
}

std::optional<DWORD> RunRegsvr32(const std::wstring& switches, const std::wstring& modulePath) {
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    return RunWithOutput(L"\"" + std::wstring(system) + L"\\regsvr32.exe\" " + switches + L" \"" +
                             modulePath + L"\"",
                         nullptr);
}

std::optional<DWORD> RunQlDevice(const std::wstring& arguments) {
    return RunWithOutput(L"\"" + BuiltFile(QL_DEVICE_TOOL_RELATIVE_PATH) + L"\" " + arguments,
                         nullptr);
}

std::string ProbeRun::Fact(const std::string& name) const {
    const auto found = facts.find(name);
    return found == facts.end() ? "" : found->second;
}

std::optional<double> ProbeRun::Number(const std::string& name) const {
    const std::string value = Fact(name);
    const size_t at = value.find_first_of("-0123456789");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(value.c_str() + at, nullptr);
}

ProbeRun RunProbe(const std::wstring& arguments) {
    ProbeRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    // The output goes through a file: no reader thread, and nothing can block the child.
    UniqueHandle output(::CreateFileW(
        TempFilePath(L"qlprobe-out-").c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!output) return run;
    run.exitCode = RunWithOutput(L"\"" + ProbePath() + L"\" " + arguments, output.Get());
    run.output = ReadAll(output.Get());
    run.facts = ParseFacts(run.output);
    return run;
}

std::optional<WavFile> ReadWavFile(const std::wstring& path) {
    const std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(path);
    if (!bytes || bytes->size() < 12) return std::nullopt;
    const uint8_t* b = bytes->data();
    WavFile wav;
    wav.riffWave = std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0;
    wav.riffSize = Get32(b + 4);
    for (size_t at = 12; at + 8 <= bytes->size();) {
        const uint32_t size = Get32(b + at + 4);
        const size_t body = at + 8;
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
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    return wav;
}

}  // namespace probetest
