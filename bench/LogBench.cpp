#include "bench/LogBench.h"

#include "bench/BenchStats.h"
#include "log/Log.h"
#include "log/LogContract.h"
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
constexpr int kOnRecords = 20000;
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

// The collector's end of the log pipe: reads and counts records until the client goes.
class PipeCollector {
public:
    PipeCollector()
        : m_pipe(::CreateNamedPipeW(
              kLogPipeName, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 1 << 20, 0, nullptr)) {
        if (m_pipe) m_thread = std::thread([this] { Serve(); });
    }
    PipeCollector(const PipeCollector&) = delete;
    PipeCollector& operator=(const PipeCollector&) = delete;
    ~PipeCollector() { Finish(); }

    // False when the pipe exists already (another collector runs).
    explicit operator bool() const { return static_cast<bool>(m_pipe); }
    // Call once the child has ended: waits for the reader to see the client's end, then gives
    // the record count. A child that never connected leaves the reader waiting for a client; a
    // connection of our own, closed at once, ends that wait.
    size_t Finish() {
        if (!m_thread.joinable()) return m_records;
        if (!m_connected.load()) {
            UniqueHandle wake(::CreateFileW(kLogPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        m_thread.join();
        return m_records;
    }

private:
    void Serve() {
        if (!::ConnectNamedPipe(m_pipe.Get(), nullptr) &&
            ::GetLastError() != ERROR_PIPE_CONNECTED) {
            return;
        }
        m_connected.store(true);
        std::vector<char> buffer(size_t{64} * 1024);
        DWORD got = 0;
        while (::ReadFile(m_pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                          nullptr) &&
               got > 0) {
            for (DWORD i = 0; i < got; ++i) m_records += buffer[i] == '\n';
        }
    }

    UniqueHandle m_pipe;
    std::thread m_thread;
    std::atomic<bool> m_connected{false};  // set by the reader thread once a client is in
    size_t m_records = 0;                  // the reader thread's until Finish joins it
};

struct ChildAnswer {
    double ns = 0;
    size_t records = 0;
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
    if (std::sscanf(text.c_str(), "ns %lf records %llu", &answer.ns, &records) != 2) {
        return std::nullopt;
    }
    answer.records = static_cast<size_t>(records);
    return answer;
}

void LogOnce() {
    LogInfoFormatW(kFile, __LINE__, kModule, kMessage);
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
    PipeCollector collector;
    if (!collector) {
        costs.note = L"the log pipe is taken (is a collector running?): no \"on\" figure";
        return costs;
    }
    if (settings.Set(1)) {
        if (const std::optional<ChildAnswer> on = RunChild(L"log-on")) {
            costs.onNs = on->ns;
            costs.recordsSent = on->records;
        }
    }
    costs.recordsReceived = collector.Finish();
    return costs;
}

int RunLogChild(const wchar_t* mode) {
    const bool on = std::wcscmp(mode, L"log-on") == 0;
    if (!on && std::wcscmp(mode, L"log-off") != 0) return 2;
    // The first record reads the settings and, when on, connects to the pipe: not timed.
    LogOnce();
    const int calls = on ? kOnRecords : kOffCalls;
    const double ns = NsPerCall(LogOnce, calls, on ? 1 : 5);
    const size_t records = on ? static_cast<size_t>(calls) + 1 : 0;
    std::printf("ns %.3f records %llu\n", ns, static_cast<unsigned long long>(records));
    return 0;
}
