#include "ChildProgram.h"

#include "UniqueHandle.h"

namespace qltest {

namespace {

std::wstring ExecutableDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\'));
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

}  // namespace

std::wstring BuiltFile(const char* relative) {
    std::wstring joined = ExecutableDirectory() + L"\\";
    for (const char* c = relative; *c; ++c) joined += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(joined.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : joined;
}

std::wstring TempFilePath(const wchar_t* prefix) {
    static LONG sequence = 0;
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(::InterlockedIncrement(&sequence)) + L".tmp";
}

std::optional<DWORD> RunWithOutput(std::wstring commandLine, HANDLE output, DWORD limitMs) {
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
    if (::WaitForSingleObject(process.Get(), limitMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.Get(), 1);
        ::WaitForSingleObject(process.Get(), 5000);
        return std::nullopt;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.Get(), &code)) return std::nullopt;
    return code;
}

ChildRun RunCapturingOutput(const std::wstring& commandLine) {
    ChildRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueHandle output(::CreateFileW(
        TempFilePath(L"ql-child-out-").c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!output) return run;
    run.exitCode = RunWithOutput(commandLine, output.Get());
    run.output = ReadAll(output.Get());
    return run;
}

}  // namespace qltest
