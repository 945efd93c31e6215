// Running the tree's own programs (qlprobe, qldevice, qllogview) and the system's regsvr32 from a
// test as a user would: a child process whose output goes through a file, bounded by a time limit
// that only a hang reaches. Called from the test's main thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace qltest {

// Generous: a program that runs for a second or two normally; only a hang reaches it.
inline constexpr DWORD kChildLimitMs = 60000;

// A file the build places relative to this test executable's folder ('/' separators allowed).
std::wstring BuiltFile(const char* relative);

// A name in the temporary folder that no other process of the run uses.
std::wstring TempFilePath(const wchar_t* prefix);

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

}  // namespace qltest
