// The server end of the log's pipe "\\.\pipe\TVRA_Qelo_IP1": the main thread accepts clients,
// one reader thread per connected client passes each record (one pipe message, cut to
// kMaxRecordBytes) through the level filter to the sink. A failure inside a reader ends that
// client's reader only; finished readers are joined as new clients arrive. Everything stops when
// the stop event is set.
#pragma once

#include <windows.h>

#include <atomic>
#include <list>
#include <thread>

#include "LogContract.h"
#include "RecordLevel.h"
#include "RecordSink.h"
#include "UniqueHandle.h"

inline constexpr const wchar_t* kCollectorPipeName = kLogPipeName;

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

private:
    struct Reader {
        std::thread thread;
        std::atomic<bool> finished{false};  // set (release) as the reader's last act
    };

    static UniqueHandle CreateInstance(bool first);
    // A client for which no reader can be started is dropped: its instance is closed.
    void StartReader(UniqueHandle instance);
    void JoinFinishedReaders();
    void JoinAllReaders();
    void ReadGuarded(Reader* reader, UniqueHandle instance) noexcept;
    void Read(HANDLE instance);

    CRecordSink& m_sink;  // not owned; outlives the collector
    const LevelFilter m_filter;
    const HANDLE m_stop;          // not owned: set by the console control handler
    UniqueHandle m_pending;       // the instance waiting for its client; main thread only
    std::list<Reader> m_readers;  // main thread only (a reader touches only its own flag)
};
