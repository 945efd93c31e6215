// Both bitnesses of the shipped binaries in one Wine prefix, for the tests that run them side by
// side: where each side's DLL and tools are, each side's own regsvr32, the filter's class as each
// registry view holds it, and programs started as child processes with their output caught.
// Each test runs in its own (64-bit) process on one thread.
#pragma once

#include <windows.h>

#include "tests/common/ChildProgram.h"

#include <optional>
#include <string>

namespace sidebyside {

// A side is one bitness; qltest::Name(side) says which.
using Side = qltest::Bitness;
inline constexpr Side kSides[] = {Side::x64, Side::x86};

Side Other(Side side);

std::wstring DllPath(Side side);
std::wstring ProbePath(Side side);
std::wstring LogViewerPath();  // the 64-bit collector

// A program started with its standard output and error going to a temporary file; ended and its
// file removed when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::wstring& commandLine);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_child && m_child->Started(); }
    DWORD MainThreadId() const { return m_child ? m_child->MainThreadId() : 0; }
    bool HasEnded() const { return !m_child || m_child->HasEnded(); }
    // The exit code, or nothing when it did not end within the bound (it is then ended).
    std::optional<DWORD> Wait(DWORD timeoutMs = 60000);
    std::string Output() const { return qltest::ReadFileText(m_outputPath); }

private:
    std::wstring m_outputPath;
    std::optional<qltest::ChildProcess> m_child;  // declared last: ended before the file goes
};

struct RunResult {
    std::optional<DWORD> exitCode;  // none: not started, or did not end within a minute
    std::string output;
};
RunResult RunProgram(const std::wstring& commandLine);

// regsvr32 /s (or /u /s) of the side's own bitness on the side's DLL: System32 holds the 64-bit
// regsvr32, SysWOW64 the 32-bit one.
RunResult Register(Side side);
RunResult Unregister(Side side);

// The InprocServer32 path the side's registry view holds for CLSID_QLSilenceSource; nothing when
// that view has no class key.
std::optional<std::wstring> RegisteredServer(Side side);
bool ClassKeyExists(Side side);

// Both DLLs registered, each with its own regsvr32, for the object's life; both unregistered
// when it goes (also the one a test has unregistered already: that is harmless).
class BothRegistered {
public:
    BothRegistered();
    ~BothRegistered();
    BothRegistered(const BothRegistered&) = delete;
    BothRegistered& operator=(const BothRegistered&) = delete;

    // Empty when both registrations succeeded, else what failed.
    const std::string& Failure() const { return m_failure; }

private:
    std::string m_failure;
};

// The side's qlprobe for the given seconds.
std::wstring ProbeCommand(Side side, int seconds);
// The probe ran the filter and every check passed.
bool ProbeSucceeded(const RunResult& run);
// The probe stopped because COM knows no CLSID_QLSilenceSource (REGDB_E_CLASSNOTREG).
bool ProbeFoundNoFilter(const RunResult& run);

// Case-insensitive comparison of two Windows paths.
bool SamePath(const std::wstring& a, const std::wstring& b);
std::string Narrow(const std::wstring& text);

}  // namespace sidebyside
