// Real-world settings for the log's tests: the settings key in Wine's registry, a capture of the
// debugger output in this process, and a collector at the server end of the log's pipe. Each
// test case runs in its own process, so the log's process-wide state starts fresh in every one.
#pragma once

#include <windows.h>

#include "log/LogContract.h"
#include "util/win/UniqueHandle.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace logtest {

// The settings key below root in the given registry view (the 64-bit one, where the log reads,
// unless told otherwise), removed again (with its parent when that was made here) when the object
// goes. Removes a key left over by an earlier run first.
class SettingsKey {
public:
    explicit SettingsKey(HKEY root = HKEY_LOCAL_MACHINE, REGSAM view = KEY_WOW64_64KEY);
    ~SettingsKey();
    SettingsKey(const SettingsKey&) = delete;
    SettingsKey& operator=(const SettingsKey&) = delete;

    void SetDword(const wchar_t* name, DWORD value);
    void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size);
    void Delete(const wchar_t* name);

private:
    static void Remove(HKEY root, REGSAM view);
    HKEY m_root;
    REGSAM m_view;
    HKEY m_key = nullptr;  // owned
};

// Collects every text handed to OutputDebugStringA in this process (from any thread) through a
// vectored exception handler, and swallows it. One per process at a time.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::vector<std::string> All() const;
    // The log's records only, without the pipe client's own messages.
    std::vector<std::string> Records() const;
    // The pipe client's own messages only.
    std::vector<std::string> ClientMessages() const;

private:
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info);
    static DebugOutputCapture* s_instance;
    void* m_handler = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;  // guarded by m_mutex
};

// The server end of "\\.\pipe\TVRA_Qelo_IP1" in message mode: one thread per instance accepts a
// client and stores every message it reads, until the collector goes away.
class TestCollector {
public:
    explicit TestCollector(int instances = 2, DWORD inBufferSize = 65536);
    ~TestCollector();
    TestCollector(const TestCollector&) = delete;
    TestCollector& operator=(const TestCollector&) = delete;

    std::vector<std::string> Records() const;
    int Connections() const { return m_connections.load(); }
    bool WaitForConnections(int count, DWORD timeoutMs = 10000) const;
    // Connections whose client end has been closed (the instance's read failed).
    int EndedConnections() const { return m_ended.load(); }
    bool WaitForEndedConnections(int count, DWORD timeoutMs = 10000) const;
    // True once pred holds for the records received; false after timeoutMs.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
                 DWORD timeoutMs = 10000) const;
    bool WaitForCount(size_t count, DWORD timeoutMs = 10000) const;

    // Stops reading (a read already pending still takes one more message) and resumes.
    void PauseReading();
    void ResumeReading();
    // Closes every instance: later client writes fail.
    void GoAway();
    // Offers one more instance, with a thread of its own. Not while another thread calls
    // GoAway.
    void AddInstance();

private:
    void Serve(HANDLE instance);
    bool Connect(HANDLE instance, CAMEvent& done);
    void NoteEnded();
    bool Await(HANDLE instance, OVERLAPPED& overlapped, DWORD& transferred);

    const DWORD m_inBufferSize;
    CAMEvent m_stop{true};                  // set when the collector goes away
    CAMEvent m_reading{true};               // set while reading is allowed
    std::vector<UniqueHandle> m_instances;  // closed by GoAway, after the threads have ended
    std::vector<std::thread> m_threads;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_ended{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_records;  // guarded by m_mutex
};

// Logging switched on in the registry with a collector present and the debugger output
// captured: the everyday setting of the format, trace and dump tests.
struct LoggingOn {
    explicit LoggingOn(DWORD debugOutputMode = 2) {
        key.SetDword(L"LogEnable", 1);
        key.SetDword(L"LogOutputDebugString", debugOutputMode);
    }
    DebugOutputCapture debugOutput;
    SettingsKey key;
    TestCollector collector;
};

// A received record with its time field checked and replaced by "hh:mm:ss:mmm"; a record
// whose first twelve characters are no time of day is returned with "BADTIME" in front.
std::string MaskTime(const std::string& record);

// The bytes a record of this thread must have, time masked.
std::string ExpectedRecord(const std::string& firstPartMessage, int level,
                           const std::string& module, const std::string& fileComponent, int line);

// "hh:mm:ss:mmm,[t:0x<this thread>] : "
std::string RecordHeader(DWORD threadId = GetCurrentThreadId());

// The message of a record: what stands between the header and the last " [L=".
std::string RecordMessage(const std::string& record);

// The messages of a connection attempt that found no collector: one open, refused.
std::vector<std::string> FailedAttemptMessages();

}  // namespace logtest
