/*
 * Builds paths from the executable's folder or the temporary folder, and reads files into byte
 * strings. A failed open or read travels up as nothing until ReadFileText turns it into an empty
 * string, where it looks the same as an empty file.
 */
#include "tests/common/TestFiles.h"

#include "util/win/UniqueHandle.h"

namespace qltest {

std::wstring ExecutableDirectory() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\'));
}

std::wstring BuiltFile(const char* relative) {
    std::wstring joined = ExecutableDirectory() + L"\\";
    // Widens byte by byte, so names must be plain ASCII.
    for (const char* c = relative; *c; ++c) joined += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(joined.c_str(), MAX_PATH, full, nullptr);
    // A length of MAX_PATH or more means the result did not fit; the joined path is then returned
    // with any ".." still in it.
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : joined;
}

std::wstring TempFilePath(const wchar_t* prefix) {
    static LONG sequence = 0;
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    // The process identifier separates processes and the counter separates calls: prefix "ql" in
    // process 120 gives ql120-1.tmp, then ql120-2.tmp. No file is created.
    return std::wstring(folder) + prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(::InterlockedIncrement(&sequence)) + L".tmp";
}

std::optional<std::string> ReadToEnd(HANDLE file) {
    std::string text;
    char chunk[4096];
    for (;;) {
        DWORD got = 0;
        // A failure discards what was read so far; only a successful read of 0 bytes counts as the
        // end.
        if (!::ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) return std::nullopt;
        if (got == 0) return text;
        text.append(chunk, got);
    }
}

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    return ReadToEnd(file.Get());
}

std::string ReadFileText(const std::wstring& path) {
    return ReadWholeFile(path).value_or(std::string());
}

}  // namespace qltest
