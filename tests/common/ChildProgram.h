// Running the tree's own programs (qlprobe, qldevice, qllogview, the test hosts) and the system's
// regsvr32 from a test as a user would: child processes whose output goes through a file, each
// wait bounded by a time limit that only a hang reaches. Called from the test's main thread.
#pragma once

#include "tests/common/Bitness.h"
#include "tests/common/TestFiles.h"
#include "util/win/UniqueHandle.h"

#include <windows.h>

#include <optional>
#include <string>

namespace qltest {

// Generous: a program that runs for a second or two normally; only a hang reaches it.
inline constexpr DWORD kChildLimitMs = 60000;

// A program started with standard output and error going to `output` and standard input from
// `input` (each none: not handed over), with the creation flags given; ended when the object goes
// while it still runs.
class ChildProcess {
public:
    explicit ChildProcess(std::wstring commandLine, HANDLE output = nullptr, HANDLE input = nullptr,
                          DWORD creationFlags = CREATE_NO_WINDOW);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return static_cast<bool>(m_process); }
    HANDLE Process() const { return m_process.Get(); }
    DWORD ProcessId() const { return m_processId; }
    DWORD MainThreadId() const { return m_mainThreadId; }
    bool HasEnded() const;
    // The exit code, or nothing when it did not end within the bound (it is then ended).
    std::optional<DWORD> Wait(DWORD timeoutMs = kChildLimitMs);

private:
    UniqueHandle m_process;
    DWORD m_processId = 0;
    DWORD m_mainThreadId = 0;
};

// Runs the command line with standard output and error going to `output` (or nowhere); its exit
// code, or nothing after the time limit (the process is then ended).
std::optional<DWORD> RunWithOutput(std::wstring commandLine, HANDLE output,
                                   DWORD limitMs = kChildLimitMs);

struct ChildRun {
    std::optional<DWORD> exitCode;  // none: it did not end within the time limit (killed)
    std::string output;             // standard output and error together
    bool Says(const char* text) const { return output.find(text) != std::string::npos; }
};

// The same, with the output captured through a file that is deleted afterwards: no reader
// thread, and nothing the child writes can block it.
ChildRun RunCapturingOutput(const std::wstring& commandLine);

// The regsvr32 of the given bitness: System32 holds this process's own, SysWOW64 the 32-bit one
// beside a 64-bit process.
std::wstring Regsvr32Path(Bitness bitness = kOwnBitness);

// regsvr32 of the bitness with the switches (L"/s" or L"/u /s") on the module: its exit code (0
// when the module's entry point succeeded), or nothing after the time limit.
std::optional<DWORD> RunRegsvr32(const std::wstring& switches, const std::wstring& modulePath,
                                 Bitness bitness = kOwnBitness);

}  // namespace qltest
