#include "tools/qllogview/LogCollector.h"

#include <string_view>
#include <vector>

#include "tools/qllogview/CappedRecord.h"
#include "tools/qllogview/ClientLabel.h"

namespace {

// A record of the log is one read; a longer message takes several.
constexpr DWORD kReadChunk = 64 * 1024;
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
    JoinAllReaders();
}

UniqueHandle CLogCollector::CreateInstance(bool first) {
    // Message mode: each of the log's writes is one record, read back as one message.
    return UniqueHandle(CreateNamedPipeW(
        kLogPipeName,
        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 0, kPipeBuffer, 0, nullptr));
}

DWORD CLogCollector::Open() {
    // Not every pipe implementation enforces FILE_FLAG_FIRST_PIPE_INSTANCE (Wine's does not), so
    // a name that already has an instance, free or busy, is refused here as well.
    if (WaitNamedPipeW(kLogPipeName, 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        return ERROR_ACCESS_DENIED;
    }
    m_first = CreateInstance(true);
    return m_first ? ERROR_SUCCESS : GetLastError();
}

bool CLogCollector::Listen(Listener& listener) {
    // Every instance after the first: the name is ours since Open.
    if (!listener.instance) listener.instance = CreateInstance(false);
    if (!listener.instance) return false;
    listener.overlapped = OVERLAPPED{};
    listener.overlapped.hEvent = listener.connected.Handle();
    listener.connected.Reset();
    listener.pending = false;
    listener.connectedAtOnce = false;
    if (ConnectNamedPipe(listener.instance.Get(), &listener.overlapped)) {
        listener.connectedAtOnce = true;
    } else {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            listener.pending = true;
            return true;
        }
        // The client came before the call: still there (PIPE_CONNECTED), or it has written and
        // closed already (NO_DATA), and what it wrote is still buffered. Any other error is taken
        // as a failed connect.
        listener.connectedAtOnce = error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
    }
    // Finished already: the main loop takes it up as it does a completed wait.
    listener.connected.Set();
    return true;
}

bool CLogCollector::TakeConnectResult(Listener& listener) {
    if (!listener.pending) return listener.connectedAtOnce;
    listener.pending = false;
    DWORD ignored = 0;
    return GetOverlappedResult(listener.instance.Get(), &listener.overlapped, &ignored, FALSE) !=
           FALSE;
}

void CLogCollector::CancelListen(Listener& listener) {
    if (listener.pending) {
        // Finished before its OVERLAPPED may be used again or its instance closed.
        CancelIoEx(listener.instance.Get(), &listener.overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(listener.instance.Get(), &listener.overlapped, &ignored, TRUE);
        listener.pending = false;
    }
    listener.instance.Reset();
}

void CLogCollector::Accept(Listener& listener) {
    if (!TakeConnectResult(listener)) {
        DisconnectNamedPipe(listener.instance.Get());
        Listen(listener);
        return;
    }
    UniqueHandle client = std::move(listener.instance);
    // A fresh instance listens before the client is handed on, so that the hosts of a burst
    // find instances free while readers are being started.
    Listen(listener);
    JoinFinishedReaders();
    StartReader(std::move(client));
}

void CLogCollector::Run() {
    // Without the instance Open made, the name is not ours: nothing to serve.
    const bool opened = static_cast<bool>(m_first);
    if (opened) {
        m_listeners[0].instance = std::move(m_first);
        for (Listener& listener : m_listeners) Listen(listener);
    }
    while (opened) {
        // A listener whose instance could not be made is tried again at every turn.
        HANDLE waits[1 + kListeningInstances] = {m_stop};
        Listener* owners[1 + kListeningInstances] = {};
        DWORD count = 1;
        for (Listener& listener : m_listeners) {
            if (!listener.instance && !Listen(listener)) continue;
            owners[count] = &listener;
            waits[count++] = listener.connected.Handle();
        }
        if (count == 1) break;  // no instance at all: no client can reach us
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 || woke >= WAIT_OBJECT_0 + count) break;  // stop, or failed
        Accept(*owners[woke - WAIT_OBJECT_0]);
    }
    for (Listener& listener : m_listeners) CancelListen(listener);
    SetEvent(m_stop);
    JoinAllReaders();
}

void CLogCollector::StartReader(UniqueHandle instance) {
    // Without memory for the entry or a thread for the reader, the client is refused: its
    // instance closes here (or in the thread's discarded state) and the client's writes fail.
    try {
        m_readers.emplace_back();
    } catch (...) {
        return;
    }
    Reader& reader = m_readers.back();
    try {
        reader.thread =
            std::thread(&CLogCollector::ReadGuarded, this, &reader, std::move(instance));
    } catch (...) {
        m_readers.pop_back();
    }
}

void CLogCollector::JoinFinishedReaders() {
    for (auto it = m_readers.begin(); it != m_readers.end();) {
        if (!it->finished.load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        it->thread.join();  // the thread is past its last act: this waits for its exit only
        it = m_readers.erase(it);
    }
}

void CLogCollector::JoinAllReaders() {
    for (Reader& reader : m_readers) {
        if (reader.thread.joinable()) reader.thread.join();
    }
    m_readers.clear();
}

void CLogCollector::ReadGuarded(Reader* reader, UniqueHandle instance) noexcept {
    try {
        Read(instance.Get());
    } catch (...) {
        // Out of memory, or a failed write to the outputs: this client's reader ends here, the
        // collector and every other reader go on.
    }
    instance.Reset();
    reader->finished.store(true, std::memory_order_release);
}

void CLogCollector::Read(HANDLE instance) {
    // Learnt before the first read: the client may be gone by the time its records are printed.
    const std::wstring label = ClientLabel(LearnClient(instance));
    CAMEvent done(true);
    CCappedRecord record;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.Handle();
        done.Reset();
        DWORD got = 0;
        BOOL ok = ReadFile(instance, chunk.data(), kReadChunk, nullptr, &overlapped);
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (!AwaitOrStop(instance, overlapped, m_stop)) return;
            ok = GetOverlappedResult(instance, &overlapped, &got, FALSE);
            error = ok ? ERROR_SUCCESS : GetLastError();
        } else if (ok || error == ERROR_MORE_DATA) {
            GetOverlappedResult(instance, &overlapped, &got, FALSE);
        }
        if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return;  // the client has gone
        record.Append(std::string_view(chunk.data(), got));
        if (error == ERROR_MORE_DATA) continue;  // the rest of the same message follows
        if (!record.Empty()) {
            const std::string printable = record.Printable();
            if (m_filter.Passes(printable)) m_sink.Write(label, printable);
        }
        record.Clear();
    }
}
