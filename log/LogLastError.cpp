/*
 * Turns the thread's last Win32 error into one log record, with the system's message text when it
 * can be had and the bare code otherwise.
 */
#include "log/LogLastError.h"

#include <windows.h>

#include "log/Log.h"
#include "log/LogState.h"

void LogLastError(const char* file, int line, const char* moduleTag) {
    const DWORD code = GetLastError();
    if (g_logEnable.load(std::memory_order_relaxed) == 0) return;

    constexpr DWORD kTextCapacity = 256;
    wchar_t text[kTextCapacity];
    // Inserts are ignored because a system message may hold placeholders such as %1, and no
    // arguments are passed for them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, kTextCapacity, nullptr);
    // Zero means no text was obtained; the upper bound keeps the terminator written below inside
    // the array.
    if (length == 0 || length >= kTextCapacity) {
        LogWriteFormat(file, line, moduleTag, LOG_LEVEL_INFO,
                       "GetLastError returned: %d (no further information)",
                       static_cast<int>(code));
        return;
    }
    text[length] = L'\0';
    // One record is one line: the system's line breaks become blanks.
    for (DWORD i = 0; i < length; ++i) {
        if (text[i] == L'\n' || text[i] == L'\r') text[i] = L' ';
    }
    LogWriteFormatW(file, line, moduleTag, LOG_LEVEL_INFO, L"GetLastError returned: 0x%08x: '%s'",
                    code, text);
}
