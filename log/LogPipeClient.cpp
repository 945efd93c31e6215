#include "log/LogPipeClient.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include "log/LogState.h"
#include "log/LogWriteEvents.h"
#include "util/win/UniqueHandle.h"

namespace {

constexpr const char* kModuleName = "MODULE";

// A record waits for room in the pipe in short slices, and goes on waiting while the collector
// makes progress: some write, on any thread, completed within kStallMs. A collector that reads
// slowly thus loses nothing, while one that stopped reading costs a record kStallMs at most;
// no record waits longer than kMaxWriteWaitMs in all. Once a record has been dropped, later
// records only take what fits at once until a write completes again, so a stalled collector
// holds up a logging thread once, not once per record.
constexpr DWORD kWaitSliceMs = 20;
constexpr ULONGLONG kStallMs = 250;
constexpr ULONGLONG kMaxWriteWaitMs = 1000;
// Relaxed: both only choose how long to wait.
std::atomic<bool> g_logPipeStalled{false};       // set by a dropped record, cleared by a write
std::atomic<ULONGLONG> g_lastWriteCompleted{0};  // GetTickCount64 of the latest completed write

void NoteWriteCompleted() {
    g_lastWriteCompleted.store(GetTickCount64(), std::memory_order_relaxed);
    g_logPipeStalled.store(false, std::memory_order_relaxed);
}

// True when the pending write completed in time.
bool WaitForRoom(HANDLE done) {
    if (g_logPipeStalled.load(std::memory_order_relaxed)) {
        return WaitForSingleObject(done, 0) == WAIT_OBJECT_0;
    }
    const ULONGLONG started = GetTickCount64();
    for (;;) {
        if (WaitForSingleObject(done, kWaitSliceMs) == WAIT_OBJECT_0) return true;
        const ULONGLONG now = GetTickCount64();
        const ULONGLONG progress =
            std::max(started, g_lastWriteCompleted.load(std::memory_order_relaxed));
        if (now - progress >= kStallMs || now - started >= kMaxWriteWaitMs) return false;
    }
}

HANDLE OpenPipe() {
    // Identification level only: a process squatting on the pipe name cannot act as the host.
    // Overlapped, so that a write can be bounded and cancelled.
    const HANDLE pipe = CreateFileW(kLogPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED |
                                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                    nullptr);
    return pipe == INVALID_HANDLE_VALUE ? nullptr : pipe;
}

}  // namespace

void LogDebugPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = _vscprintf(format, measure);
    va_end(measure);
    if (length >= 0) {
        std::unique_ptr<char[]> text(new (std::nothrow) char[length + 1]);
        if (text) {
            _vsnprintf(text.get(), length + 1, format, args);
            text[length] = '\0';
            if (g_logEnable.load(std::memory_order_relaxed) > 0) OutputDebugStringA(text.get());
        }
    }
    va_end(args);
}

ConnectRetry NextConnectRetry(DWORD error, ULONGLONG elapsedMs) {
    if (elapsedMs >= kConnectBudgetMs) return {ConnectRetry::GiveUp, 0};
    // The collector is there with every instance taken: it offers the next one within
    // milliseconds, so wait for that rather than for a fixed time. Any other refusal (no pipe
    // at all: no collector runs) is final; the collector keeps instances listening the whole
    // time it runs, so waiting would only hold up the host.
    if (error == ERROR_PIPE_BUSY) {
        return {ConnectRetry::WaitForInstance, static_cast<DWORD>(kConnectBudgetMs - elapsedMs)};
    }
    return {ConnectRetry::GiveUp, 0};
}

void GetClientPipe() {
    if (g_logPipe.load(std::memory_order_relaxed)) return;
    const ULONGLONG started = GetTickCount64();
    HANDLE pipe = nullptr;
    for (;;) {
        LogDebugPrint("GetClientPipe Client creating pipe, Module: %s\n", kModuleName);
        pipe = OpenPipe();
        if (pipe) break;
        const DWORD error = GetLastError();
        // Said after every refused open, the last one included, as it always was.
        LogDebugPrint("GetClientPipe Client creating pipe - retry , Module: %s\n", kModuleName);
        const ConnectRetry next = NextConnectRetry(error, GetTickCount64() - started);
        if (next.action == ConnectRetry::GiveUp) break;
        WaitNamedPipeW(kLogPipeName, next.waitMs);
    }
    g_logPipe.store(pipe, std::memory_order_relaxed);
    if (pipe) {
        LogDebugPrint("GetClientPipe Client creating pipe - SUCCEEDED , Module: %s\n", kModuleName);
    } else {
        LogDebugPrint("GetClientPipe Client create pipe - FAILED, Module: %s\n", kModuleName);
    }
}

void LogPipeWrite(HANDLE pipe, const char* record, DWORD length) {
    // An event per thread: records of several threads may be in flight on the one handle, while
    // one thread's writes follow one another. The write resets the event as it starts, and the
    // one before it ended before its caller returned, so no earlier completion can be taken for
    // this one. Without a thread event (none could be made), one for this write alone.
    HANDLE done = LogThreadWriteEvent();
    UniqueHandle ownEvent;
    if (!done) {
        ownEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        done = ownEvent.Get();
        if (!done) return;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    DWORD written = 0;
    if (WriteFile(pipe, record, length, nullptr, &overlapped)) {
        NoteWriteCompleted();
        return;
    }
    if (GetLastError() != ERROR_IO_PENDING) return;  // collector gone: ignored

    if (!WaitForRoom(done)) CancelIoEx(pipe, &overlapped);
    // The write must be finished or cancelled before its buffer and OVERLAPPED leave the frame.
    if (GetOverlappedResult(pipe, &overlapped, &written, TRUE)) {
        NoteWriteCompleted();
    } else {
        g_logPipeStalled.store(true, std::memory_order_relaxed);
    }
}
