#include "LogCollector.h"

#include <string>

namespace {

// Large enough for any record (at most 3254 bytes); longer messages are still read whole.
constexpr DWORD kReadChunk = 4096;
constexpr DWORD kPipeBuffer = 64 * 1024;

// Waits for an overlapped operation on handle or for the stop. A stopped operation is cancelled
// and finished before its OVERLAPPED leaves the caller's frame. True when the operation
// completed (successfully or not; see the result's error).
bool AwaitOrStop(HANDLE handle, OVERLAPPED& overlapped, HANDLE stop) {
    const HANDLE waits[] = {overlapped.hEvent, stop};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
    CancelIoEx(handle, &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
    return false;
}

}  // namespace

CLogCollector::CLogCollector(CRecordSink& sink, LevelFilter filter, HANDLE stop)
    : m_sink(sink), m_filter(filter), m_stop(stop) {}

CLogCollector::~CLogCollector() {
    SetEvent(m_stop);
    for (auto& reader : m_readers) reader.join();
}

UniqueHandle CLogCollector::CreateInstance(bool first) {
    // Message mode: each of the log's writes is one record, read back as one message.
    return UniqueHandle(CreateNamedPipeW(
        kCollectorPipeName,
        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 0, kPipeBuffer, 0, nullptr));
}

DWORD CLogCollector::Open() {
    // Not every pipe implementation enforces FILE_FLAG_FIRST_PIPE_INSTANCE (Wine's does not), so
    // a name that already has an instance, free or busy, is refused here as well.
    if (WaitNamedPipeW(kCollectorPipeName, 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        return ERROR_ACCESS_DENIED;
    }
    m_pending = CreateInstance(true);
    return m_pending ? ERROR_SUCCESS : GetLastError();
}

void CLogCollector::Run() {
    CAMEvent connected(true);
    while (m_pending) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected.Handle();
        connected.Reset();
        bool ok = ConnectNamedPipe(m_pending.Get(), &overlapped) != FALSE;
        if (!ok) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                if (!AwaitOrStop(m_pending.Get(), overlapped, m_stop)) break;
                DWORD ignored = 0;
                ok = GetOverlappedResult(m_pending.Get(), &overlapped, &ignored, FALSE) != FALSE;
            } else {
                ok = error == ERROR_PIPE_CONNECTED;  // the client came before the call
            }
        }
        if (ok) {
            m_readers.emplace_back(&CLogCollector::Read, this, std::move(m_pending));
        } else {
            DisconnectNamedPipe(m_pending.Get());
        }
        // The next client gets a fresh instance; the name is ours since Open.
        if (!m_pending) m_pending = CreateInstance(false);
    }
    SetEvent(m_stop);
    for (auto& reader : m_readers) reader.join();
    m_readers.clear();
}

void CLogCollector::Read(UniqueHandle instance) {
    CAMEvent done(true);
    std::string record;
    char chunk[kReadChunk];
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.Handle();
        done.Reset();
        DWORD got = 0;
        BOOL ok = ReadFile(instance.Get(), chunk, sizeof(chunk), nullptr, &overlapped);
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (!AwaitOrStop(instance.Get(), overlapped, m_stop)) return;
            ok = GetOverlappedResult(instance.Get(), &overlapped, &got, FALSE);
            error = ok ? ERROR_SUCCESS : GetLastError();
        } else if (ok || error == ERROR_MORE_DATA) {
            GetOverlappedResult(instance.Get(), &overlapped, &got, FALSE);
        }
        if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return;  // the client has gone
        record.append(chunk, got);
        if (error == ERROR_MORE_DATA) continue;  // the rest of the same message follows
        if (!record.empty() && m_filter.Passes(record)) m_sink.Write(record);
        record.clear();
    }
}
