// Entry points of the diagnostics log: each call becomes one text record (time, thread, message,
// level, module tag, file component, line) sent to the debugger output and/or the collector's pipe,
// as the registry settings say. Any thread may call them at any time; they never fail toward the
// caller, and while logging is off they return after a single test.
#pragma once

#include <cwchar>

inline constexpr int LOG_LEVEL_ERROR = 3;  // a failed operation
inline constexpr int LOG_LEVEL_INFO = 6;   // progress and information
inline constexpr int LOG_LEVEL_TRACE = 7;  // construction, destruction, function entry and exit

// The narrow formats follow the C runtime's (msvcrt) printf rules. GCC names them ms_printf;
// clang has no such name, and its printf checking follows msvcrt on this target.
#if defined(__clang__)
#define QL_LOG_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QL_LOG_PRINTF(fmt, args) __attribute__((format(ms_printf, fmt, args)))
#endif

// The record writer itself: every other entry point ends here.
void LogWrite(const char* file, int line, const char* moduleTag, int level, const char* text);
// Wide text becomes 8-bit text by code point; a character above U+00FF empties the message.
void LogWriteW(const char* file, int line, const char* moduleTag, int level, const wchar_t* text);
void LogWriteFormat(const char* file, int line, const char* moduleTag, int level,
                    const char* format, ...) QL_LOG_PRINTF(5, 6);
// In the wide formats "%s" takes a wide text.
void LogWriteFormatW(const char* file, int line, const char* moduleTag, int level,
                     const wchar_t* format, ...);

// The same at LOG_LEVEL_INFO.
void LogInfo(const char* file, int line, const char* moduleTag, const char* text);
void LogInfoW(const char* file, int line, const char* moduleTag, const wchar_t* text);
void LogInfoFormat(const char* file, int line, const char* moduleTag, const char* format, ...)
    QL_LOG_PRINTF(4, 5);
void LogInfoFormatW(const char* file, int line, const char* moduleTag, const wchar_t* format, ...);
