/*
 * Runs programs as child processes with their output caught in a temporary file, and builds the
 * regsvr32 runs on that. RunProgram starts a command, waits and then reads the file; a caller that
 * needs two programs at once holds the ChildProcess objects itself. The registry queries pass a
 * WOW64 view flag, so one process can look at either side's class key. Failures come back as
 * values, an empty optional or a text, for the caller to check.
 */
#include "tests/sidebyside/SideBySideSupport.h"

#include "tests/common/ChildProgram.h"

#include "ids/QLSilenceSourceGuids.h"

#include <objbase.h>

#include <algorithm>
#include <cwctype>

namespace sidebyside {

namespace {

using qltest::BuiltFile;

RunResult RunRegsvr32(Side side, const wchar_t* switches) {
    return RunProgram(L"\"" + qltest::Regsvr32Path(side) + L"\" " + switches + L" \"" +
                      DllPath(side) + L"\"");
}

std::wstring ServerKeyPath() {
    // The braced text form takes 38 characters and a null, so 64 is ample.
    wchar_t clsid[64];
    ::StringFromGUID2(CLSID_QLSilenceSource, clsid, 64);
    return std::wstring(L"CLSID\\") + clsid;
}

// The value of the report's "name: value" line, trimmed; "" when there is none.
std::string ReportValue(const std::string& report, const std::string& name) {
    // With the colon in the key and the match held to the line's start, "result" finds "result:
    // ok" but not "results: ok".
    const std::string key = name + ":";
    for (size_t at = 0; at < report.size();) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(at, end - at);
        // A last line without a newline sets this to size + 1, which ends the loop.
        at = end + 1;
        if (line.compare(0, key.size(), key) != 0) continue;
        // In "result: ok\r" the key is 7 long, first is 8 and last is 9, which gives "ok" without
        // the carriage return.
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
    // Without the file no program is started: m_child stays empty, so Started() is false and
    // Wait() gives nothing.
    if (!output) return;
    m_child.emplace(commandLine, output.Get());
}

ChildProcess::~ChildProcess() {
    // Members are destroyed only after this body, so the child must be dropped here first; an
    // output file still open without delete sharing could not be deleted.
    m_child.reset();
    if (!m_outputPath.empty()) ::DeleteFileW(m_outputPath.c_str());
}

std::optional<DWORD> ChildProcess::Wait(DWORD timeoutMs) {
    return m_child ? m_child->Wait(timeoutMs) : std::nullopt;
}

RunResult RunProgram(const std::wstring& commandLine) {
    ChildProcess child(commandLine);
    RunResult result;
    if (!child.Started()) {
        result.output = "cannot start " + Narrow(commandLine);
        return result;
    }
    // Waiting comes first so that the output is read when the child is done; after a timeout
    // exitCode is empty but the output is still returned.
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
    // The size counts bytes: 522 - 2 = 520, or 260 characters, and the zeroed last one ends the
    // string.
    DWORD size = sizeof(value) - sizeof(wchar_t);  // room for a terminator the value may lack
    DWORD type = 0;
    const LONG result =
        ::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    ::RegCloseKey(key);
    // An empty text means the key exists but its default value is missing, not text or too long
    // for the buffer. An expandable value is returned unexpanded.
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
        // An empty exit code also differs from 0, so a run that never started or timed out counts
        // as failed. The loop goes on, so m_failure can name both sides.
        if (run.exitCode != 0u) {
            m_failure += std::string(qltest::Name(side)) + " regsvr32 failed (" +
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
    // Giving both ends makes a difference in length a mismatch; slashes and short names are not
    // normalised.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    // Each UTF-16 unit outside ASCII becomes one '?', so the result suits messages, not opening
    // files.
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

}  // namespace sidebyside
