#include "LogPipeClient.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include "LogState.h"
#include "UniqueHandle.h"

namespace {

constexpr const char* kModuleName = "MODULE";
constexpr int kConnectAttempts = 3;
constexpr DWORD kRetryStepMs = 70;

// How long a record may wait for room in the pipe. Once a record has been dropped for want of
// room, later records only take what fits at once, so a collector that stopped reading costs a
// logging thread one short wait, not one per record.
constexpr DWORD kWriteWaitMs = 20;
// Set when a write timed out, cleared by the next write that completes. Atomic, relaxed: it
// only chooses a wait.
std::atomic<bool> g_logPipeStalled{false};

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

void GetClientPipe() {
    if (g_logPipe.load(std::memory_order_relaxed)) return;
    HANDLE pipe = nullptr;
    for (int attempt = 0; attempt < kConnectAttempts && !pipe; ++attempt) {
        LogDebugPrint("GetClientPipe Client creating pipe, Module: %s\n", kModuleName);
        pipe = OpenPipe();
        if (pipe) break;
        Sleep(attempt * kRetryStepMs);
        LogDebugPrint("GetClientPipe Client creating pipe - retry , Module: %s\n", kModuleName);
    }
    g_logPipe.store(pipe, std::memory_order_relaxed);
    if (pipe) {
        LogDebugPrint("GetClientPipe Client creating pipe - SUCCEEDED , Module: %s\n", kModuleName);
    } else {
        LogDebugPrint("GetClientPipe Client create pipe - FAILED, Module: %s\n", kModuleName);
    }
}

void LogPipeWrite(HANDLE pipe, const char* record, DWORD length) {
    // One event per write: records of several threads may be in flight on the one handle.
    const UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) return;
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.Get();
    DWORD written = 0;
    if (WriteFile(pipe, record, length, nullptr, &overlapped)) {
        g_logPipeStalled.store(false, std::memory_order_relaxed);
        return;
    }
    if (GetLastError() != ERROR_IO_PENDING) return;  // collector gone: ignored

    const bool stalled = g_logPipeStalled.load(std::memory_order_relaxed);
    if (WaitForSingleObject(done.Get(), stalled ? 0 : kWriteWaitMs) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
    }
    // The write must be finished or cancelled before its buffer and OVERLAPPED leave the frame.
    const bool completed = GetOverlappedResult(pipe, &overlapped, &written, TRUE);
    g_logPipeStalled.store(!completed, std::memory_order_relaxed);
}
