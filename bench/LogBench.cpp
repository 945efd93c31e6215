#include "bench/LogBench.h"

#include "bench/BenchStats.h"
#include "log/Log.h"
#include "log/LogContract.h"
#include "log/LogRecord.h"
#include "util/win/UniqueHandle.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <thread>
#include <vector>

namespace {

constexpr int kOffCalls = 2000000;
constexpr char kFile[] = "QLSilenceSource";
constexpr char kModule[] = "MODULE";
// The form the filter's own records take.
constexpr wchar_t kMessage[] = L"Qelo Silence Pin:: Entered GetMediaType.";

__attribute__((noinline)) void EmptyCall(const char*, int, const char*, const wchar_t*) {
    asm volatile("");
}

// One registry value as it was, to be put back.
struct SavedValue {
    bool present = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

SavedValue Save(HKEY key, const wchar_t* name) {
    SavedValue saved;
    DWORD bytes = 0;
    if (::RegQueryValueExW(key, name, nullptr, &saved.type, nullptr, &bytes) != ERROR_SUCCESS) {
        return saved;
    }
    saved.data.resize(bytes);
    saved.present = ::RegQueryValueExW(key, name, nullptr, &saved.type, saved.data.data(),
                                       &bytes) == ERROR_SUCCESS;
    saved.data.resize(bytes);
    return saved;
}

void Restore(HKEY key, const wchar_t* name, const SavedValue& saved) {
    if (!saved.present) {
        ::RegDeleteValueW(key, name);
        return;
    }
    ::RegSetValueExW(key, name, 0, saved.type, saved.data.data(),
                     static_cast<DWORD>(saved.data.size()));
}

// The log's settings for the children, and the prefix's own put back when it goes: values as
// they were, and the key removed again if it was made here.
class LogSettingsOverride {
public:
    LogSettingsOverride() {
        DWORD disposition = 0;
        // The 64-bit view, where the log reads its settings in either bitness.
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLogSettingsKey, 0, nullptr, 0,
                              KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, nullptr, &m_key,
                              &disposition) != ERROR_SUCCESS) {
            m_key = nullptr;
            return;
        }
        m_created = disposition == REG_CREATED_NEW_KEY;
        m_enable = Save(m_key, L"LogEnable");
        m_debugOutput = Save(m_key, L"LogOutputDebugString");
    }
    LogSettingsOverride(const LogSettingsOverride&) = delete;
    LogSettingsOverride& operator=(const LogSettingsOverride&) = delete;
    ~LogSettingsOverride() {
        if (!m_key) return;
        Restore(m_key, L"LogEnable", m_enable);
        Restore(m_key, L"LogOutputDebugString", m_debugOutput);
        ::RegCloseKey(m_key);
        if (m_created) ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kLogSettingsKey, KEY_WOW64_64KEY, 0);
    }

    explicit operator bool() const { return m_key != nullptr; }
    // LogEnable as given; no LogOutputDebugString, so records go to the pipe only.
    bool Set(DWORD enable) {
        ::RegDeleteValueW(m_key, L"LogOutputDebugString");
        return ::RegSetValueExW(m_key, L"LogEnable", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&enable),
                                sizeof(enable)) == ERROR_SUCCESS;
    }

private:
    HKEY m_key = nullptr;
    bool m_created = false;
    SavedValue m_enable, m_debugOutput;
};

// The collector's end of the log pipe, two instances: one for the log's connection, one for the
// child's own plain writes. Reads and counts records until the clients go.
class PipeCollector {
public:
    PipeCollector() {
        for (size_t i = 0; i < kInstances; ++i) {
            Instance& instance = m_instances[i];
            instance.pipe.Reset(::CreateNamedPipeW(
                kLogPipeName, PIPE_ACCESS_INBOUND | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, kInstances, 0, 1 << 20, 0,
                nullptr));
            if (!instance.pipe) return;
        }
        for (Instance& instance : m_instances) {
            instance.thread = std::thread([&instance] { Serve(instance); });
        }
    }
    PipeCollector(const PipeCollector&) = delete;
    PipeCollector& operator=(const PipeCollector&) = delete;
    ~PipeCollector() { Finish(); }

    // False when the pipe exists already (another collector runs).
    explicit operator bool() const { return static_cast<bool>(m_instances[kInstances - 1].pipe); }
    // Call once the child has ended: waits for the readers to see the clients' ends, then gives
    // the record count. An instance no client connected to leaves its reader waiting for one; a
    // connection of our own, closed at once, ends that wait.
    size_t Finish() {
        size_t records = 0;
        for (Instance& instance : m_instances) {
            if (!instance.thread.joinable()) continue;
            if (!instance.connected.load()) {
                UniqueHandle wake(::CreateFileW(kLogPipeName, GENERIC_WRITE, 0, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            }
            instance.thread.join();
        }
        for (const Instance& instance : m_instances) records += instance.records;
        return records;
    }

private:
    static constexpr size_t kInstances = 2;
    struct Instance {
        UniqueHandle pipe;
        std::thread thread;
        std::atomic<bool> connected{false};  // set by the reader thread once a client is in
        size_t records = 0;                  // the reader thread's until Finish joins it
    };

    static void Serve(Instance& instance) {
        if (!::ConnectNamedPipe(instance.pipe.Get(), nullptr) &&
            ::GetLastError() != ERROR_PIPE_CONNECTED) {
            return;
        }
        instance.connected.store(true);
        std::vector<char> buffer(size_t{64} * 1024);
        DWORD got = 0;
        while (::ReadFile(instance.pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                          &got, nullptr) &&
               got > 0) {
            for (DWORD i = 0; i < got; ++i) instance.records += buffer[i] == '\n';
        }
    }

    Instance m_instances[kInstances];
};

struct ChildAnswer {
    double ns = 0;
    size_t records = 0;
    std::optional<double> writeNs;  // one plain synchronous write of a record, "log-on" only
    std::optional<double> firstMs;  // the first record, "log-absent" only
};

// Runs this executable as a log child and reads its one-line answer.
std::optional<ChildAnswer> RunChild(const wchar_t* mode) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --child " + mode;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::nullopt;
    UniqueHandle reader(readEnd), writer(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &info)) {
        return std::nullopt;
    }
    UniqueHandle process(info.hProcess), thread(info.hThread);
    writer.Reset();  // the child's copy is the only writer now: EOF when it ends
    std::string text;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(reader.Get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    ::WaitForSingleObject(process.Get(), 60000);
    ChildAnswer answer;
    unsigned long long records = 0;
    double extra = 0;
    char extraName[16] = "";
    const int fields = std::sscanf(text.c_str(), "ns %lf records %llu %15s %lf", &answer.ns,
                                   &records, extraName, &extra);
    if (fields < 2) return std::nullopt;
    answer.records = static_cast<size_t>(records);
    if (fields == 4 && std::strcmp(extraName, "write") == 0) answer.writeNs = extra;
    if (fields == 4 && std::strcmp(extraName, "first-ms") == 0) answer.firstMs = extra;
    return answer;
}

constexpr int kLogOnLine = __LINE__ + 2;
void LogOnce() {
    LogInfoFormatW(kFile, kLogOnLine, kModule, kMessage);
}

// The child's own client end of the pipe, opened as the log opens its own but without
// FILE_FLAG_OVERLAPPED, writing the bytes of the record LogOnce makes with one plain WriteFile:
// the floor a record's cost is measured against.
class PlainPipeWriter {
public:
    PlainPipeWriter()
        : m_pipe(::CreateFileW(
              kLogPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
              FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr)) {
        LogTextBuffer text;
        LogConvertWide(text, kMessage);
        SYSTEMTIME now;
        ::GetLocalTime(&now);
        m_length = static_cast<DWORD>(LogFormatRecord(m_record, now, ::GetCurrentThreadId(), kFile,
                                                      kLogOnLine, kModule, LOG_LEVEL_INFO, text));
    }
    explicit operator bool() const { return static_cast<bool>(m_pipe); }
    void Write() {
        DWORD written = 0;
        if (::WriteFile(m_pipe.Get(), m_record, m_length, &written, nullptr)) ++m_written;
    }
    size_t Written() const { return m_written; }

private:
    UniqueHandle m_pipe;
    LogRecordBuffer m_record;
    DWORD m_length = 0;
    size_t m_written = 0;
};

// Rounds of log records and of plain writes, taken in turn so that a busy spell of the machine
// falls on both; each figure is the median of its rounds.
int RunLogOnChild() {
    constexpr int kRounds = 9;
    constexpr int kPerRound = 2000;
    LogOnce();  // reads the settings and connects: not timed
    PlainPipeWriter plain;
    if (!plain) return 3;
    std::vector<double> logNs, writeNs;
    for (int r = 0; r < kRounds; ++r) {
        logNs.push_back(NsPerCall(LogOnce, kPerRound, 1));
        writeNs.push_back(NsPerCall([&plain] { plain.Write(); }, kPerRound, 1));
    }
    const size_t records = size_t{1} + size_t{kRounds} * kPerRound + plain.Written();
    std::printf("ns %.3f records %llu write %.3f\n", Percentile(logNs, 0.5),
                static_cast<unsigned long long>(records), Percentile(writeNs, 0.5));
    return 0;
}

// Logging on with no collector: what the first record, which makes the connection attempt,
// holds its caller.
int RunLogAbsentChild() {
    const int64_t start = CounterNow();
    LogOnce();
    const double ms = CounterToNs(CounterNow() - start) / 1e6;
    std::printf("ns 0 records 0 first-ms %.3f\n", ms);
    return 0;
}

}  // namespace

LogCosts MeasureLogCosts() {
    LogCosts costs;
    costs.emptyCallNs = NsPerCall([] { EmptyCall(kFile, __LINE__, kModule, kMessage); }, kOffCalls);
    LogSettingsOverride settings;
    if (!settings) {
        costs.note = L"cannot write the log settings under HKEY_LOCAL_MACHINE";
        return costs;
    }
    if (settings.Set(0)) {
        if (const std::optional<ChildAnswer> off = RunChild(L"log-off")) costs.offNs = off->ns;
    }
    if (settings.Set(1) && !::WaitNamedPipeW(kLogPipeName, 1) &&
        ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        if (const std::optional<ChildAnswer> absent = RunChild(L"log-absent")) {
            costs.firstRecordNoCollectorMs = absent->firstMs;
        }
    }
    PipeCollector collector;
    if (!collector) {
        costs.note = L"the log pipe is taken (is a collector running?): no \"on\" figure";
        return costs;
    }
    if (settings.Set(1)) {
        if (const std::optional<ChildAnswer> on = RunChild(L"log-on")) {
            costs.onNs = on->ns;
            costs.plainWriteNs = on->writeNs;
            costs.recordsSent = on->records;
        }
    }
    costs.recordsReceived = collector.Finish();
    return costs;
}

int RunLogChild(const wchar_t* mode) {
    if (std::wcscmp(mode, L"log-on") == 0) return RunLogOnChild();
    if (std::wcscmp(mode, L"log-absent") == 0) return RunLogAbsentChild();
    if (std::wcscmp(mode, L"log-off") != 0) return 2;
    // The first call reads the settings: not timed.
    LogOnce();
    const double ns = NsPerCall(LogOnce, kOffCalls, 5);
    std::printf("ns %.3f records 0\n", ns);
    return 0;
}
