// Text a tool prints for a person, whole whatever its letters: to a console as UTF-16 through
// WriteConsoleW, which shows every character the console's font has (narrow output through the
// console's code page stops at the first character that code page lacks); redirected to a file
// or a pipe as UTF-8. The tools' one way of printing; any thread may call it.
#pragma once

#include <windows.h>
#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

// `text` as UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string Utf8Text(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

// Whether `handle` is a console's screen buffer (rather than a file, a pipe or nothing).
inline bool IsConsoleHandle(HANDLE handle) {
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Writes `text` to a console whole, in pieces a console takes in one call.
inline void WriteConsoleText(HANDLE console, std::wstring_view text) {
    constexpr size_t kPiece = 8192;
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(text.size() < kPiece ? text.size() : kPiece);
        if (!::WriteConsoleW(console, text.data(), size, &written, nullptr) || written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

// Writes bytes to a file or pipe handle whole.
inline void WriteHandleBytes(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr) ||
            written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

// `text` to a raw handle: UTF-16 to a console, UTF-8 to anything else. Line ends as given.
inline void WriteText(HANDLE handle, std::wstring_view text) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return;
    if (IsConsoleHandle(handle)) {
        WriteConsoleText(handle, text);
    } else {
        WriteHandleBytes(handle, Utf8Text(text));
    }
}

// `text` to a C stream (stdout, stderr, or a file the caller opened): to its console through
// WriteConsoleW, after what the stream holds buffered; else as UTF-8 through the stream itself,
// which keeps its order with the stream's other output and its text mode's line ends.
inline void PrintText(std::FILE* stream, std::wstring_view text) {
    const intptr_t os = ::_get_osfhandle(::_fileno(stream));
    const HANDLE handle = reinterpret_cast<HANDLE>(os);  // NOLINT(performance-no-int-to-ptr)
    if (os != -1 && IsConsoleHandle(handle)) {
        std::fflush(stream);
        WriteConsoleText(handle, text);
        return;
    }
    const std::string bytes = Utf8Text(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

// The C library's wide formatting into a string of any length.
inline std::wstring FormatTextV(const wchar_t* format, va_list args) {
    std::wstring text(256, L'\0');
    for (size_t capacity = text.size(); capacity <= (size_t{1} << 24); capacity *= 2) {
        text.resize(capacity);
        va_list copy;
        va_copy(copy, args);
        const int length = std::vswprintf(text.data(), capacity, format, copy);
        va_end(copy);
        // A runtime answers a short buffer with -1 or with the length it would need.
        if (length >= 0 && static_cast<size_t>(length) < capacity) {
            text.resize(static_cast<size_t>(length));
            return text;
        }
    }
    return {};
}

// fwprintf's replacement for the tools: formats, then prints as PrintText does.
inline void PrintFormat(std::FILE* stream, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const std::wstring text = FormatTextV(format, args);
    va_end(args);
    PrintText(stream, text);
}
