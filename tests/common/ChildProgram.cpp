/*
 * Runs other programs for the tests, each with a time limit, and collects what they print.
 * ChildProcess starts the program in its constructor and owns it from then on; the helpers below
 * it build a command line, wait, and return the exit code, or nothing when there is none. Output
 * goes through a temporary file rather than a pipe, so a child cannot block on a full buffer while
 * the test waits for it.
 */
#include "tests/common/ChildProgram.h"

namespace qltest {

namespace {

// Wine 8's loader now and then fails to set a new process up before any of the program's code
// runs ("failed to map the shared user data", a page it maps at a fixed address), and
// CreateProcess then fails. A start that fails is tried again; a program that cannot start fails
// every time.
constexpr int kStartAttempts = 3;
// Slept between attempts only, so a program that cannot start costs 200 ms of sleep.
constexpr DWORD kStartRetryMs = 100;

}  // namespace

ChildProcess::ChildProcess(std::wstring commandLine, HANDLE output, HANDLE input,
                           DWORD creationFlags) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Handles are inherited only when one is handed over, and it must itself be inheritable.
    // Output and errors share one handle.
    const bool handsOver = output != nullptr || input != nullptr;
    startup.dwFlags = handsOver ? STARTF_USESTDHANDLES : 0;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = input;
    PROCESS_INFORMATION info{};
    for (int attempt = 1;; ++attempt) {
        std::wstring writable = commandLine;  // CreateProcessW may write to it
        if (::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, handsOver, creationFlags,
                             nullptr, nullptr, &startup, &info)) {
            break;
        }
        // Leaves the process handle empty: HasEnded then answers true and Wait returns nothing.
        if (attempt == kStartAttempts) return;
        ::Sleep(kStartRetryMs);
    }
    m_process.Reset(info.hProcess);
    UniqueHandle thread(info.hThread);
    m_processId = info.dwProcessId;
    m_mainThreadId = info.dwThreadId;
}

// A child still running is ended here, with up to 10 seconds for it to go, so it does not outlive
// the object.
ChildProcess::~ChildProcess() {
    if (m_process && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(m_process.Get(), 99);
        ::WaitForSingleObject(m_process.Get(), 10000);
    }
}

bool ChildProcess::HasEnded() const {
    return !m_process || ::WaitForSingleObject(m_process.Get(), 0) != WAIT_TIMEOUT;
}

// A child that outlasts the limit is terminated and gives no exit code, so 99 is not reported as
// its result.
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

std::optional<DWORD> RunWithOutput(std::wstring commandLine, HANDLE output, DWORD limitMs) {
    ChildProcess child(std::move(commandLine), output, nullptr, 0);
    return child.Wait(limitMs);
}

ChildRun RunCapturingOutput(const std::wstring& commandLine) {
    ChildRun run;
    // TRUE makes the file handle inheritable, without which the child could not write to it.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueHandle output(::CreateFileW(
        TempFilePath(L"ql-child-out-").c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!output) return run;
    run.exitCode = RunWithOutput(commandLine, output.Get());
    // The child wrote through the same file object, which moved the shared position to the end of
    // its output.
    if (::SetFilePointer(output.Get(), 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) {
        run.output = ReadToEnd(output.Get()).value_or(std::string());
    }
    return run;
}

std::wstring Regsvr32Path(Bitness bitness) {
    wchar_t folder[MAX_PATH] = {};
    if (bitness == kOwnBitness) {
        ::GetSystemDirectoryW(folder, MAX_PATH);
    } else {
        ::GetSystemWow64DirectoryW(folder, MAX_PATH);
    }
    return std::wstring(folder) + L"\\regsvr32.exe";
}

std::optional<DWORD> RunRegsvr32(const std::wstring& switches, const std::wstring& modulePath,
                                 Bitness bitness) {
    // Both paths are quoted because they may contain spaces.
    return RunWithOutput(
        L"\"" + Regsvr32Path(bitness) + L"\" " + switches + L" \"" + modulePath + L"\"", nullptr);
}

}  // namespace qltest
