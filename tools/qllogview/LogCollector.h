// The server end of the log's pipe "\\.\pipe\TVRA_Qelo_IP1": the main thread accepts clients on
// several listening instances at once, one reader thread per connected client passes each record
// (one pipe message, cut to kMaxRecordBytes) through the level filter to the sink. A failure
// inside a reader ends that client's reader only; finished readers are joined as new clients
// arrive. Everything stops when the stop event is set.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <list>
#include <thread>

#include "log/LogContract.h"
#include "tools/qllogview/RecordLevel.h"
#include "tools/qllogview/RecordSink.h"
#include "util/win/UniqueHandle.h"

class CLogCollector {
public:
    CLogCollector(CRecordSink& sink, LevelFilter filter, HANDLE stop);
    ~CLogCollector();
    CLogCollector(const CLogCollector&) = delete;
    CLogCollector& operator=(const CLogCollector&) = delete;

    // Creates the first instance. Fails (with the Win32 error) when another process already
    // owns the pipe name.
    DWORD Open();
    // Serves clients until the stop event is set; then ends every reader.
    void Run();

    // Instances kept listening at once. Hosts that start together ask for the pipe within a few
    // milliseconds of each other; each one that finds every instance taken waits for the next.
    static constexpr size_t kListeningInstances = 8;

private:
    struct Reader {
        std::thread thread;
        std::atomic<bool> finished{false};  // set (release) as the reader's last act
    };

    // One listening instance with its pending ConnectNamedPipe; main thread only.
    struct Listener {
        UniqueHandle instance;
        CAMEvent connected{true};  // the pending connect's event; also set when it needs none
        OVERLAPPED overlapped{};
        bool pending = false;          // a ConnectNamedPipe is in flight on overlapped
        bool connectedAtOnce = false;  // the client came before the call
    };

    static UniqueHandle CreateInstance(bool first);
    // Starts the wait for a client on the listener's instance (a fresh one when it has none).
    // False when no instance can be made.
    static bool Listen(Listener& listener);
    // Whether the listener's client is there to be read; its connect has finished.
    static bool TakeConnectResult(Listener& listener);
    static void CancelListen(Listener& listener);
    // Hands a connected client to a reader of its own, or listens again after a failed connect.
    void Accept(Listener& listener);
    // A client for which no reader can be started is dropped: its instance is closed.
    void StartReader(UniqueHandle instance);
    void JoinFinishedReaders();
    void JoinAllReaders();
    void ReadGuarded(Reader* reader, UniqueHandle instance) noexcept;
    void Read(HANDLE instance);

    CRecordSink& m_sink;  // not owned; outlives the collector
    const LevelFilter m_filter;
    const HANDLE m_stop;   // not owned: set by the console control handler
    UniqueHandle m_first;  // the instance Open made, until Run listens on it; main thread only
    std::array<Listener, kListeningInstances> m_listeners;  // main thread only
    std::list<Reader> m_readers;  // main thread only (a reader touches only its own flag)
};
