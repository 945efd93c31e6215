#include "SideBySideSupport.h"

#include "ChildProgram.h"

#include "QLSilenceSourceGuids.h"

#include <objbase.h>

#include <algorithm>
#include <cwctype>

namespace sidebyside {

namespace {

using qltest::BuiltFile;

std::wstring Regsvr32(Side side) {
    wchar_t folder[MAX_PATH] = {};
    if (side == Side::x64) {
        ::GetSystemDirectoryW(folder, MAX_PATH);
    } else {
        ::GetSystemWow64DirectoryW(folder, MAX_PATH);
    }
    return std::wstring(folder) + L"\\regsvr32.exe";
}

RunResult RunRegsvr32(Side side, const wchar_t* switches) {
    return RunProgram(L"\"" + Regsvr32(side) + L"\" " + switches + L" \"" + DllPath(side) + L"\"");
}

std::wstring ServerKeyPath() {
    wchar_t clsid[64];
    ::StringFromGUID2(CLSID_QLSilenceSource, clsid, 64);
    return std::wstring(L"CLSID\\") + clsid;
}

// The value of the report's "name: value" line, trimmed; "" when there is none.
std::string ReportValue(const std::string& report, const std::string& name) {
    const std::string key = name + ":";
    for (size_t at = 0; at < report.size();) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, key.size(), key) != 0) continue;
        const size_t first = line.find_first_not_of(" \t", key.size());
        const size_t last = line.find_last_not_of(" \t\r");
        return first == std::string::npos ? "" : line.substr(first, last - first + 1);
    }
    return "";
}

REGSAM ViewOf(Side side) {
    return side == Side::x64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

}  // namespace

const char* Name(Side side) {
    return side == Side::x64 ? "x64" : "x86";
}

Side Other(Side side) {
    return side == Side::x64 ? Side::x86 : Side::x64;
}

std::wstring DllPath(Side side) {
    return BuiltFile(side == Side::x64 ? QL_X64_DLL_RELATIVE_PATH : QL_X86_DLL_RELATIVE_PATH);
}

std::wstring ProbePath(Side side) {
    return BuiltFile(side == Side::x64 ? QL_X64_PROBE_RELATIVE_PATH : QL_X86_PROBE_RELATIVE_PATH);
}

std::wstring LogViewerPath() {
    return BuiltFile(QL_X64_LOGVIEW_RELATIVE_PATH);
}

ChildProcess::ChildProcess(const std::wstring& commandLine)
    : m_outputPath(qltest::TempFilePath(L"sbs-")) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueHandle output(::CreateFileW(m_outputPath.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) return;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output.Get();
    startup.hStdError = output.Get();
    std::wstring line = commandLine;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info)) {
        return;
    }
    m_process.Reset(info.hProcess);
    UniqueHandle thread(info.hThread);
    m_mainThreadId = info.dwThreadId;
}

ChildProcess::~ChildProcess() {
    if (m_process && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(m_process.Get(), 99);
        ::WaitForSingleObject(m_process.Get(), 10000);
    }
    if (!m_outputPath.empty()) ::DeleteFileW(m_outputPath.c_str());
}

bool ChildProcess::HasEnded() const {
    return !m_process || ::WaitForSingleObject(m_process.Get(), 0) != WAIT_TIMEOUT;
}

std::optional<DWORD> ChildProcess::Wait(DWORD timeoutMs) {
    if (!m_process) return std::nullopt;
    if (::WaitForSingleObject(m_process.Get(), timeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(m_process.Get(), 99);
        ::WaitForSingleObject(m_process.Get(), 10000);
        return std::nullopt;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(m_process.Get(), &code)) return std::nullopt;
    return code;
}

std::string ChildProcess::Output() const {
    UniqueHandle file(::CreateFileW(m_outputPath.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (file && ::ReadFile(file.Get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        text.append(chunk, got);
    }
    return text;
}

RunResult RunProgram(const std::wstring& commandLine) {
    ChildProcess child(commandLine);
    RunResult result;
    if (!child.Started()) {
        result.output = "cannot start " + Narrow(commandLine);
        return result;
    }
    result.exitCode = child.Wait(qltest::kChildLimitMs);
    result.output = child.Output();
    return result;
}

RunResult Register(Side side) {
    return RunRegsvr32(side, L"/s");
}

RunResult Unregister(Side side) {
    return RunRegsvr32(side, L"/u /s");
}

std::optional<std::wstring> RegisteredServer(Side side) {
    const std::wstring path = ServerKeyPath() + L"\\InprocServer32";
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE | ViewOf(side), &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    wchar_t value[MAX_PATH + 1] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);  // room for a terminator the value may lack
    DWORD type = 0;
    const LONG result =
        ::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    ::RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"";
    return std::wstring(value);
}

bool ClassKeyExists(Side side) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, ServerKeyPath().c_str(), 0, KEY_READ | ViewOf(side),
                        &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

BothRegistered::BothRegistered() {
    for (Side side : kSides) {
        const RunResult run = Register(side);
        if (run.exitCode != 0u) {
            m_failure += std::string(Name(side)) + " regsvr32 failed (" +
                         (run.exitCode ? std::to_string(*run.exitCode) : "no exit") +
                         "): " + run.output + "\n";
        }
    }
}

BothRegistered::~BothRegistered() {
    for (Side side : kSides) Unregister(side);
}

std::wstring ProbeCommand(Side side, int seconds) {
    return L"\"" + ProbePath(side) + L"\" --seconds " + std::to_wstring(seconds);
}

bool ProbeSucceeded(const RunResult& run) {
    return run.exitCode == 0u && ReportValue(run.output, "result") == "ok";
}

bool ProbeFoundNoFilter(const RunResult& run) {
    return run.exitCode == 2u && run.output.find("0x80040154") != std::string::npos;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

}  // namespace sidebyside
