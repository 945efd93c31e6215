// Text preparation of the record writer: the record's bytes, the file component, the wide-to-8-bit
// conversion and the cut printf-style formatting. Pure functions into the caller's fixed buffers
// (no heap, no shared state), called on any logging thread.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>

inline constexpr size_t kLogRecordCapacity = 3256;     // whole record with its terminating zero
inline constexpr size_t kLogFirstPartCapacity = 3028;  // time, thread and message
inline constexpr size_t kLogSuffixCapacity = 228;      // level, module tag, file and line
inline constexpr size_t kLogTextCapacity = 3000;       // prepared message, narrow or wide

using LogRecordBuffer = char[kLogRecordCapacity];
using LogTextBuffer = char[kLogTextCapacity];
using LogWideTextBuffer = wchar_t[kLogTextCapacity];

// Builds "hh:mm:ss:mmm,[t:0x<thread>] : <text>" cut at 3027 characters (trimmed of trailing
// bytes that read as signed values of 32 or less unless cut), then
// " [L=<level>][M=<module>][F=<file component>: <line>]\r\n" cut at 227 characters.
// Returns the record's length; the record is zero-terminated.
size_t LogFormatRecord(LogRecordBuffer& record, const SYSTEMTIME& time, DWORD threadId,
                       const char* file, int line, const char* moduleTag, int level,
                       const char* text);

// The last backslash-separated component of file; the first character and the last three are
// never taken as a separator.
const char* LogFileComponent(const char* file);

// U+0001..U+00FF become the byte of the same value; cut at 2999 bytes. A character above U+00FF
// among the first 3000 empties the whole text.
void LogConvertWide(LogTextBuffer& out, const wchar_t* text);

// printf-style formatting (the C runtime's rules; in the wide form "%s" takes a wide text), the
// output cut at 2999 characters.
void LogFormatNarrow(LogTextBuffer& out, const char* format, va_list args);
void LogFormatWide(LogWideTextBuffer& out, const wchar_t* format, va_list args);
