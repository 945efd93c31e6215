/*
 * Receives messages from one client at the server end of a named pipe, on a thread that the
 * constructor starts. Serve waits for the connection and for each read through Finish, which also
 * watches the stop event, so the destructor can set it and join. Whole messages go to Keep, which
 * shares them with the accessors under a mutex.
 */
#include "tests/reliability/PipeCollector.h"

#include "log/LogContract.h"

namespace {
constexpr DWORD kReadSize = 65536;  // more than the longest record
}  // namespace

PipeCollector::PipeCollector(DWORD inBufferSize, DWORD pauseMs)
    : m_pauseMs(pauseMs),
      m_pipe(::CreateNamedPipeW(
          kLogPipeName, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, inBufferSize, 0, nullptr)) {
    // Started in the body, not in the initializer list, since Serve uses the stop event and the
    // mutex, which are constructed after the pipe.
    if (m_pipe) m_thread = std::thread([this] { Serve(); });
}

PipeCollector::~PipeCollector() {
    m_stop.Set();
    if (m_thread.joinable()) m_thread.join();
}

bool PipeCollector::Finish(OVERLAPPED& overlapped, DWORD& transferred, DWORD& error) {
    const HANDLE waits[] = {overlapped.hEvent, m_stop.Handle()};
    // The blocking GetOverlappedResult waits out the cancelled operation: until it ends, the
    // system may still write to the OVERLAPPED and the buffer, which go when Serve returns.
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIoEx(m_pipe.Get(), &overlapped);
        ::GetOverlappedResult(m_pipe.Get(), &overlapped, &transferred, TRUE);
        return false;
    }
    error = ::GetOverlappedResult(m_pipe.Get(), &overlapped, &transferred, FALSE)
                ? ERROR_SUCCESS
                : ::GetLastError();
    return true;
}

void PipeCollector::Serve() {
    CAMEvent done(true);
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.Handle();
    DWORD transferred = 0;
    DWORD error = ERROR_SUCCESS;
    // A client that connected before this call gives ERROR_PIPE_CONNECTED, which counts as
    // connected with nothing left to wait for.
    if (!::ConnectNamedPipe(m_pipe.Get(), &overlapped)) {
        error = ::GetLastError();
        if (error == ERROR_IO_PENDING && !Finish(overlapped, transferred, error)) return;
        if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING && error != ERROR_PIPE_CONNECTED) {
            return;
        }
    }
    std::vector<char> buffer(kReadSize);
    std::string message;
    bool split = false;
    for (;;) {
        done.Reset();
        overlapped = OVERLAPPED{};
        overlapped.hEvent = done.Handle();
        if (!::ReadFile(m_pipe.Get(), buffer.data(), kReadSize, nullptr, &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING && ::GetLastError() != ERROR_MORE_DATA) {
            return;  // the client has gone
        }
        if (!Finish(overlapped, transferred, error)) return;
        if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return;
        message.append(buffer.data(), transferred);
        // A message of 150000 bytes arrives as 65536, 65536 and 18928 bytes; it is kept as one and
        // counted once as split.
        if (error == ERROR_MORE_DATA) {
            split = true;  // the rest of this message comes with the next read
            continue;
        }
        Keep(std::move(message), split);
        message.clear();
        split = false;
        if (m_pauseMs) ::Sleep(m_pauseMs);
    }
}

void PipeCollector::Keep(std::string message, bool split) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(std::move(message));
    if (split) ++m_split;
}

size_t PipeCollector::Count() const {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

std::vector<std::string> PipeCollector::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

bool PipeCollector::WaitForCount(size_t n, DWORD quietMs, DWORD timeoutMs) const {
    const ULONGLONG begin = ::GetTickCount64();
    ULONGLONG lastArrival = begin;
    size_t count = Count();
    while (count < n) {
        const ULONGLONG now = ::GetTickCount64();
        // The quiet time runs from the call itself until a new message is seen; messages already
        // stored count towards n but do not restart it.
        if (now - begin > timeoutMs || now - lastArrival > quietMs) return false;
        ::Sleep(10);
        const size_t later = Count();
        if (later != count) lastArrival = ::GetTickCount64();
        count = later;
    }
    return true;
}

size_t PipeCollector::SplitMessages() const {
    std::lock_guard lock(m_mutex);
    return m_split;
}
