// A log collector in this process: the server end of the log's pipe "\\.\pipe\TVRA_Qelo_IP1" in
// message mode, reading on a thread of its own from the moment a client connects until it goes,
// and keeping every message it reads. Read by the test thread.
#pragma once

#include "util/win/UniqueHandle.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PipeCollector {
public:
    // inBufferSize: the pipe's inbound buffer, which the system takes as a hint. pauseMs: how
    // long the collector spends on each message before it reads the next, as a collector that
    // shows or stores its records does; 0 reads at full speed.
    explicit PipeCollector(DWORD inBufferSize, DWORD pauseMs = 0);
    ~PipeCollector();
    PipeCollector(const PipeCollector&) = delete;
    PipeCollector& operator=(const PipeCollector&) = delete;

    bool Listening() const { return static_cast<bool>(m_pipe); }
    size_t Count() const;
    std::vector<std::string> Messages() const;
    // Waits until at least n messages have arrived, or none has for quietMs, or timeoutMs (a
    // bound only a hang reaches) has passed. True when n arrived.
    bool WaitForCount(size_t n, DWORD quietMs, DWORD timeoutMs) const;
    // Messages that did not fit one read; the log's records always should.
    size_t SplitMessages() const;

private:
    void Serve();
    // Waits for the overlapped operation or for the stop; a stopped one is cancelled and
    // finished before its OVERLAPPED goes. False when stopped or failed.
    bool Finish(OVERLAPPED& overlapped, DWORD& transferred, DWORD& error);
    void Keep(std::string message, bool split);

    const DWORD m_pauseMs;
    UniqueHandle m_pipe;
    CAMEvent m_stop{true};  // set when the collector goes
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;  // guarded by m_mutex
    size_t m_split = 0;                   // guarded by m_mutex
};
