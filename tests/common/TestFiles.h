// Files a test finds beside itself or makes in the temporary folder, and reading them whole.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace qltest {

// The folder of the running test executable, without a trailing backslash.
std::wstring ExecutableDirectory();

// A file the build places relative to this test executable's folder ('/' separators allowed).
std::wstring BuiltFile(const char* relative);

// A name in the temporary folder that no other process of the run uses.
std::wstring TempFilePath(const wchar_t* prefix);

// What the open file holds from its current position on; nothing when a read fails.
std::optional<std::string> ReadToEnd(HANDLE file);

// The file's bytes, opened so that a process still writing it is not disturbed; nothing when it
// cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::wstring& path);
// The same, "" for a file that cannot be read.
std::string ReadFileText(const std::wstring& path);

}  // namespace qltest
