/*
 * Puts the log's surroundings inside the test process: the registry key that switches it, a
 * receiver for its debugger texts and the pipe server that collects its records. Settings have to
 * be stored before the first record, since the log may read them just once per process. Each pipe
 * instance has its own thread, which appends to a shared list under one mutex and signals a
 * condition variable that the Wait functions sleep on. The text functions build and take apart
 * records whose time is replaced by hh:mm:ss:mmm, so that records stamped by the real clock can be
 * compared.
 */
#include "tests/log/LogTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace logtest {

// ---- SettingsKey

SettingsKey::SettingsKey(HKEY root, REGSAM view) : m_root(root), m_view(view) {
    // A run that was broken off can leave the key behind, and RegCreateKeyExW would open it with
    // its old values.
    Remove(root, view);
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, kLogSettingsKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS | view, nullptr, &m_key, nullptr));
}

SettingsKey::~SettingsKey() {
    // Closed before the removal, because a deleted key lives on until its last handle is closed.
    if (m_key) RegCloseKey(m_key);
    Remove(m_root, m_view);
}

// Results are ignored because a missing key is a normal case here. view has to be the one the key
// was made with, or the other registry view would be searched.
void SettingsKey::Remove(HKEY root, REGSAM view) {
    HKEY maker = nullptr;
    if (RegOpenKeyExW(root, kLogSettingsMakerKey, 0, KEY_ALL_ACCESS | view, &maker) ==
        ERROR_SUCCESS) {
        RegDeleteTreeW(maker, kLogSettingsKeyName);
        RegCloseKey(maker);
    }
    // Refused while the maker key holds anything else.
    RegDeleteKeyExW(root, kLogSettingsMakerKey, view, 0);
}

void SettingsKey::SetDword(const wchar_t* name, DWORD value) {
    SetRaw(name, REG_DWORD, &value, sizeof(value));
}

// Type and data need not fit each other, which lets a test store odd values. size counts bytes:
// L"0" with its terminator is 4, the bytes 30 00 00 00, which read as a number give 48.
void SettingsKey::SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), size));
}

void SettingsKey::Delete(const wchar_t* name) {
    RegDeleteValueW(m_key, name);
}

// ---- DebugOutputCapture

DebugOutputCapture* DebugOutputCapture::s_instance = nullptr;

DebugOutputCapture::DebugOutputCapture() {
    // Set before the handler is added, as the handler finds its object through it; the destructor
    // undoes the two in reverse. One capture can exist at a time, since a second would take over
    // the pointer and clear it when it goes.
    s_instance = this;
    m_handler = AddVectoredExceptionHandler(1, &DebugOutputCapture::Handler);
}

DebugOutputCapture::~DebugOutputCapture() {
    RemoveVectoredExceptionHandler(m_handler);
    s_instance = nullptr;
}

// OutputDebugStringA raises an exception that carries the text, and this handler picks it up on
// the raising thread. Other exceptions are passed on untouched.
LONG CALLBACK DebugOutputCapture::Handler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // Parameters: length with the terminating zero, then the 8-bit text.
    const auto length = static_cast<size_t>(record->ExceptionInformation[0]);
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    if (DebugOutputCapture* self = s_instance) {
        std::lock_guard lock(self->m_mutex);
        // A text of three characters arrives with length 4 and is stored as 3. Zero is handled
        // apart because 0 - 1 would wrap to a huge size_t.
        self->m_texts.emplace_back(text, length > 0 ? length - 1 : 0);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::vector<std::string> DebugOutputCapture::All() const {
    std::lock_guard lock(m_mutex);
    return m_texts;
}

// rfind from position 0 tests for a prefix. Connection messages begin with GetClientPipe and
// records with the digits of the time, so the two cannot be confused.
std::vector<std::string> DebugOutputCapture::Records() const {
    std::vector<std::string> records;
    for (const auto& text : All()) {
        if (text.rfind("GetClientPipe", 0) != 0) records.push_back(text);
    }
    return records;
}

std::vector<std::string> DebugOutputCapture::ClientMessages() const {
    std::vector<std::string> messages;
    for (const auto& text : All()) {
        if (text.rfind("GetClientPipe", 0) == 0) messages.push_back(text);
    }
    return messages;
}

// ---- TestCollector

TestCollector::TestCollector(int instances, DWORD inBufferSize) : m_inBufferSize(inBufferSize) {
    m_reading.Set();
    for (int i = 0; i < instances; ++i) AddInstance();
}

void TestCollector::AddInstance() {
    // The first instance claims the name, and its creation fails if another server already holds
    // it. Later instances must leave the flag out, or they would fail for the same reason.
    const DWORD openMode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                           (m_instances.empty() ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    // Message mode keeps client writes apart, so one read returns one record.
    UniqueHandle instance(CreateNamedPipeW(
        kLogPipeName, openMode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
        PIPE_UNLIMITED_INSTANCES, 0, m_inBufferSize, 0, nullptr));
    EXPECT_TRUE(instance) << "CreateNamedPipeW failed: " << GetLastError();
    if (!instance) return;
    // The thread borrows the bare handle, while m_instances owns it and must keep it until the
    // thread is joined.
    m_threads.emplace_back(&TestCollector::Serve, this, instance.Get());
    m_instances.push_back(std::move(instance));
}

TestCollector::~TestCollector() {
    GoAway();
}

// The threads are joined before the handles they use are closed. A second call finds both lists
// empty, so the destructor may follow an explicit call.
void TestCollector::GoAway() {
    m_stop.Set();
    for (auto& thread : m_threads) thread.join();
    m_threads.clear();
    for (auto& instance : m_instances) DisconnectNamedPipe(instance.Get());
    m_instances.clear();
}

void TestCollector::PauseReading() {
    // Holds back the next read only: a read already waiting in the pipe still takes one more
    // record.
    m_reading.Reset();
}
void TestCollector::ResumeReading() {
    m_reading.Set();
}

// Waits for an overlapped operation or the stop; a stopped operation is cancelled and
// finished before its OVERLAPPED goes.
bool TestCollector::Await(HANDLE instance, OVERLAPPED& overlapped, DWORD& transferred) {
    // When both are signalled the lower index wins, so a finished operation is kept even if the
    // stop came at the same time.
    const HANDLE waits[] = {overlapped.hEvent, m_stop.Handle()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(instance, &overlapped);
        GetOverlappedResult(instance, &overlapped, &transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(instance, &overlapped, &transferred, FALSE) != FALSE;
}

bool TestCollector::Connect(HANDLE instance, CAMEvent& done) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.Handle();
    DWORD transferred = 0;
    // A client may connect between the pipe's creation and this call; that is reported as
    // ERROR_PIPE_CONNECTED and counts as success.
    if (!ConnectNamedPipe(instance, &overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) return Await(instance, overlapped, transferred);
        return error == ERROR_PIPE_CONNECTED;
    }
    return true;
}

// Serves a single client of this process and then returns, so a client that connects again needs
// another instance.
void TestCollector::Serve(HANDLE instance) {
    CAMEvent done(true);
    OVERLAPPED overlapped{};
    DWORD transferred = 0;
    // Only this process's records count: the pipe name and the settings key are the prefix's,
    // and any other case that creates a filter while a log case has switched logging on
    // connects here too.
    for (;;) {
        done.Reset();
        if (!Connect(instance, done)) return;
        ULONG client = 0;
        if (GetNamedPipeClientProcessId(instance, &client) && client == GetCurrentProcessId()) {
            break;
        }
        DisconnectNamedPipe(instance);
    }
    {
        // Counted under the mutex so that a waiter cannot test the old value and then miss the
        // notification before it falls asleep.
        std::lock_guard lock(m_mutex);
        ++m_connections;
    }
    m_changed.notify_all();
    // A message longer than the buffer would make the read fail. Records stay far below it: 3027 +
    // 227 = 3254 bytes.
    std::vector<char> buffer(65536);
    for (;;) {
        // Reading comes first, so after a stop the records already in the pipe are still taken,
        // unless reading is paused.
        const HANDLE waits[] = {m_reading.Handle(), m_stop.Handle()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
        done.Reset();
        overlapped = OVERLAPPED{};
        overlapped.hEvent = done.Handle();
        if (!ReadFile(instance, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                      &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            NoteEnded();  // the client has gone
            return;
        }
        if (!Await(instance, overlapped, transferred)) {
            // Await also fails on a stop, which must not count as the client leaving.
            if (!m_stop.Check()) NoteEnded();
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_records.emplace_back(buffer.data(), transferred);
        }
        m_changed.notify_all();
    }
}

std::vector<std::string> TestCollector::Records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

// pred runs with the mutex held, so it must look at the list it is given and not call back into
// the collector. On a timeout its last result is returned.
bool TestCollector::WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
                            DWORD timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return pred(m_records); });
}

void TestCollector::NoteEnded() {
    {
        std::lock_guard lock(m_mutex);
        ++m_ended;
    }
    m_changed.notify_all();
}

bool TestCollector::WaitForEndedConnections(int count, DWORD timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_ended.load() >= count; });
}

bool TestCollector::WaitForConnections(int count, DWORD timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_connections.load() >= count; });
}

// More records than count satisfy it too. With a short timeout, a false result serves to show that
// nothing further arrived.
bool TestCollector::WaitForCount(size_t count, DWORD timeoutMs) const {
    return WaitFor([count](const auto& records) { return records.size() >= count; }, timeoutMs);
}

// ---- record texts

std::string MaskTime(const std::string& record) {
    const char* pattern = "dd:dd:dd:ddd";
    // The checks run in order of need: length before indexing, digits before stoi. "09:15:02:007"
    // passes, while "24:00:00:000" gets the BADTIME prefix.
    bool ok = record.size() >= 12;
    for (size_t i = 0; ok && i < 12; ++i) {
        ok = pattern[i] == 'd' ? (record[i] >= '0' && record[i] <= '9') : record[i] == ':';
    }
    ok = ok && std::stoi(record.substr(0, 2)) < 24 && std::stoi(record.substr(3, 2)) < 60 &&
         std::stoi(record.substr(6, 2)) < 60;
    return ok ? "hh:mm:ss:mmm" + record.substr(12) : "BADTIME" + record;
}

std::string RecordHeader(DWORD threadId) {
    char header[64];
    snprintf(header, sizeof(header), "hh:mm:ss:mmm,[t:0x%lx] : ", threadId);
    return header;
}

// Takes the message as it should look after trimming. An empty one would leave two blanks before
// [L=, so it does not suit that case.
std::string ExpectedRecord(const std::string& firstPartMessage, int level,
                           const std::string& module, const std::string& fileComponent, int line) {
    return RecordHeader() + firstPartMessage + " [L=" + std::to_string(level) + "][M=" + module +
           "][F=" + fileComponent + ": " + std::to_string(line) + "]\r\n";
}

std::string RecordMessage(const std::string& record) {
    const size_t start = record.find("] : ");
    // Searched from the end, so a message that itself contains " [L=" is not cut short. For an
    // empty message the blank after the colon is the one found here, which puts end at start + 3
    // and yields "".
    const size_t end = record.rfind(" [L=");
    if (start == std::string::npos || end == std::string::npos || end < start + 3) return "?";
    return end <= start + 4 ? "" : record.substr(start + 4, end - start - 4);
}

// Lists, in order, the messages of an attempt that fails after one retry. The module name is
// fixed, so the record that triggers it has to be written with MODULE.
std::vector<std::string> FailedAttemptMessages() {
    const std::string creating = "GetClientPipe Client creating pipe, Module: MODULE\n";
    const std::string retry = "GetClientPipe Client creating pipe - retry , Module: MODULE\n";
    return {creating, retry, "GetClientPipe Client create pipe - FAILED, Module: MODULE\n"};
}

}  // namespace logtest
