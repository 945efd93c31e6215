// The server end of the log's pipe "\\.\pipe\TVRA_Qelo_IP1": the main thread accepts clients,
// one reader thread per connected client passes each record (one pipe message) through the level
// filter to the sink. Everything stops when the stop event is set.
#pragma once

#include <windows.h>

#include <thread>
#include <vector>

#include "RecordLevel.h"
#include "RecordSink.h"
#include "UniqueHandle.h"

inline constexpr const wchar_t* kCollectorPipeName = L"\\\\.\\pipe\\TVRA_Qelo_IP1";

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
    static UniqueHandle CreateInstance(bool first);
    void Read(UniqueHandle instance);

    CRecordSink& m_sink;  // not owned; outlives the collector
    const LevelFilter m_filter;
    const HANDLE m_stop;                 // not owned: set by the console control handler
    UniqueHandle m_pending;              // the instance waiting for its client; main thread only
    std::vector<std::thread> m_readers;  // main thread only
};
