// The record writer and the entry points that prepare its message. Each call formats into buffers
// in its own frame; the only shared state is the process-wide log state.
#include <cstdarg>

#include "util/win/CritSec.h"
#include "log/Log.h"
#include "log/LogPipeClient.h"
#include "log/LogRecord.h"
#include "log/LogSettings.h"
#include "log/LogState.h"

namespace {

// Logging must not change its caller's course, and the writer's own system calls would
// otherwise overwrite the caller's last error.
class PreservedLastError {
public:
    PreservedLastError() : m_error(GetLastError()) {}
    ~PreservedLastError() { SetLastError(m_error); }
    PreservedLastError(const PreservedLastError&) = delete;
    PreservedLastError& operator=(const PreservedLastError&) = delete;

private:
    const DWORD m_error;
};

bool LogIsOff() {
    return g_logEnable.load(std::memory_order_relaxed) == 0;
}

// The single connection attempt, made by the first record that gets here while logging is on.
void ConnectOnce() {
    if (!g_logConnectPending.load(std::memory_order_acquire)) return;
    CAutoLock lock(&LogLock());
    if (g_logConnectPending.load(std::memory_order_relaxed) && !LogIsOff()) {
        GetClientPipe();
        if (!g_logPipe.load(std::memory_order_relaxed)) {
            g_logEnable.store(0, std::memory_order_relaxed);
        }
    }
    g_logConnectPending.store(false, std::memory_order_release);
}

}  // namespace

void LogWrite(const char* file, int line, const char* moduleTag, int level, const char* text) {
    // Acquire: on means the mode of the settings is there to route by (see LogReadSettings).
    const int32_t state = g_logEnable.load(std::memory_order_acquire);
    if (state == 0) return;
    const PreservedLastError preserved;
    if (state < 0) {
        LogReadSettings(0);
        if (LogIsOff()) return;
    }

    SYSTEMTIME now;
    GetLocalTime(&now);
    LogRecordBuffer record;
    const size_t length =
        LogFormatRecord(record, now, GetCurrentThreadId(), file, line, moduleTag, level, text);

    ConnectOnce();
    const int32_t mode = g_logDebugOutput.load(std::memory_order_relaxed);
    // Also when the attempt has just switched logging off: the record in hand still shows.
    if (mode > 0) OutputDebugStringA(record);
    if (mode == 1) return;
    if (const HANDLE pipe = g_logPipe.load(std::memory_order_relaxed)) {
        LogPipeWrite(pipe, record, static_cast<DWORD>(length));
    } else {
        g_logEnable.store(0, std::memory_order_relaxed);
    }
}

void LogWriteW(const char* file, int line, const char* moduleTag, int level, const wchar_t* text) {
    if (LogIsOff()) return;
    LogTextBuffer converted;
    LogConvertWide(converted, text);
    LogWrite(file, line, moduleTag, level, converted);
}

namespace {

// printf-style preparation shared by the format entry points.
void WriteFormatted(const char* file, int line, const char* moduleTag, int level,
                    const char* format, va_list args) {
    LogTextBuffer text;
    LogFormatNarrow(text, format, args);
    LogWrite(file, line, moduleTag, level, text);
}

void WriteFormattedWide(const char* file, int line, const char* moduleTag, int level,
                        const wchar_t* format, va_list args) {
    LogWideTextBuffer text;
    LogFormatWide(text, format, args);
    LogWriteW(file, line, moduleTag, level, text);
}

}  // namespace

void LogWriteFormat(const char* file, int line, const char* moduleTag, int level,
                    const char* format, ...) {
    if (LogIsOff()) return;
    va_list args;
    va_start(args, format);
    WriteFormatted(file, line, moduleTag, level, format, args);
    va_end(args);
}

void LogWriteFormatW(const char* file, int line, const char* moduleTag, int level,
                     const wchar_t* format, ...) {
    if (LogIsOff()) return;
    va_list args;
    va_start(args, format);
    WriteFormattedWide(file, line, moduleTag, level, format, args);
    va_end(args);
}

void LogInfo(const char* file, int line, const char* moduleTag, const char* text) {
    if (LogIsOff()) return;
    LogWrite(file, line, moduleTag, LOG_LEVEL_INFO, text);
}

void LogInfoW(const char* file, int line, const char* moduleTag, const wchar_t* text) {
    if (LogIsOff()) return;
    LogWriteW(file, line, moduleTag, LOG_LEVEL_INFO, text);
}

void LogInfoFormat(const char* file, int line, const char* moduleTag, const char* format, ...) {
    if (LogIsOff()) return;
    va_list args;
    va_start(args, format);
    WriteFormatted(file, line, moduleTag, LOG_LEVEL_INFO, format, args);
    va_end(args);
}

void LogInfoFormatW(const char* file, int line, const char* moduleTag, const wchar_t* format, ...) {
    if (LogIsOff()) return;
    va_list args;
    va_start(args, format);
    WriteFormattedWide(file, line, moduleTag, LOG_LEVEL_INFO, format, args);
    va_end(args);
}
