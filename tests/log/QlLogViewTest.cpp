// The log collector qllogview, run as its own process against the real pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/qllogview/CappedRecord.h"
#include "tests/common/ChildProgram.h"
#include "tools/qllogview/LogCollector.h"
#include "log/LogContract.h"
#include "tests/log/LogTestSupport.h"
#include "tests/common/ProcessCounters.h"
#include "tools/qllogview/RecordLevel.h"
#include "util/win/UniqueHandle.h"

using namespace logtest;

TEST(QlLogViewLevel, ReadsTheLastLevelField) {
    struct Case {
        const char* record;
        std::optional<int> level;
    };
    const Case cases[] = {
        {"09:15:02:007,[t:0x1f4] : text [L=6][M=MODULE][F=QLSilenceSource: 322]\r\n", 6},
        {"09:15:02:007,[t:0x1f4] : [L=9] in text [L=3][M=MODULE][F=f: 1]\r\n", 3},
        {"x [L=-2147483648][M=][F=f: 0]\r\n", INT_MIN},
        {"x [L=2147483647][M=", INT_MAX},
        {"x [L=2147483648][M=", std::nullopt},
        {"x [L=][M=", std::nullopt},
        {"x [L=7", std::nullopt},
        {"no level at all\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.level, RecordLevel(c.record)) << c.record;
    }
    const LevelFilter infoAndTrace{6, INT_MAX};
    EXPECT_FALSE(infoAndTrace.Passes("a [L=3][M=MODULE]"));
    EXPECT_TRUE(infoAndTrace.Passes("a [L=6][M=MODULE]"));
    EXPECT_TRUE(infoAndTrace.Passes("a [L=7][M=MODULE]"));
    EXPECT_TRUE(infoAndTrace.Passes("unreadable level")) << "only what it can place is hidden";
    const LevelFilter errorsOnly{INT_MIN, 3};
    EXPECT_TRUE(errorsOnly.Passes("a [L=3][M=MODULE]"));
    EXPECT_FALSE(errorsOnly.Passes("a [L=6][M=MODULE]"));
}

TEST(QlLogViewCappedRecord, KeepsTheStartOfAnOversizedMessageAndCountsTheRest) {
    struct Case {
        std::vector<size_t> chunks;  // the message as the reads deliver it
        size_t kept;
        uint64_t dropped;
    };
    const Case cases[] = {
        {{3000}, 3000, 0},
        {{kMaxRecordBytes}, kMaxRecordBytes, 0},
        {{kMaxRecordBytes - 1, 1}, kMaxRecordBytes, 0},
        {{kMaxRecordBytes, 1}, kMaxRecordBytes, 1},
        {{100, kMaxRecordBytes, kMaxRecordBytes}, kMaxRecordBytes, kMaxRecordBytes + 100},
    };
    for (const Case& c : cases) {
        CCappedRecord record;
        std::string message;
        for (size_t size : c.chunks) {
            const std::string chunk(size, static_cast<char>('a' + message.size() % 26));
            record.Append(chunk);
            message += chunk;
        }
        const std::string expected =
            message.substr(0, c.kept) + (c.dropped ? CutNote(c.dropped) : std::string());
        EXPECT_EQ(expected, record.Printable()) << message.size() << " bytes";
        record.Clear();
        EXPECT_TRUE(record.Empty());
        record.Append("next");
        EXPECT_EQ("next", record.Printable()) << "a cleared record starts afresh";
    }
    EXPECT_EQ(std::string::npos, CutNote(1).find("[L=")) << "the level stays the kept part's";
}

namespace {

using qltest::BuiltFile;
using qltest::ReadFileText;

std::wstring ViewerPath() {
    return BuiltFile(QL_LOGVIEW_RELATIVE_PATH);
}

std::wstring TempFile(const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    const std::wstring path = std::wstring(dir) + name;
    DeleteFileW(path.c_str());
    return path;
}

// One open of the pipe's client end as the log makes it; none when no instance is free.
UniqueHandle OpenClientEnd() {
    return UniqueHandle(CreateFileW(
        kLogPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
}

// qllogview with a (windowless) console of its own, so that it can be sent a real Ctrl+C; its
// standard output going to a file.
class Viewer {
public:
    Viewer(const std::wstring& arguments, const std::wstring& stdoutPath) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        m_stdout.Reset(CreateFileW(stdoutPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, 0, nullptr));
        m_process =
            std::make_unique<qltest::ChildProcess>(L"\"" + ViewerPath() + L"\" " + arguments,
                                                   m_stdout.Get(), GetStdHandle(STD_INPUT_HANDLE));
        EXPECT_TRUE(m_process->Started()) << "cannot start qllogview: " << GetLastError();
        m_id = m_process->ProcessId();
    }

    // A client connected as the log connects, once the viewer offers an instance; none when the
    // viewer ends first or offers none within a bound that only a hang breaks.
    UniqueHandle Connect() {
        for (int i = 0; i < 3000; ++i) {
            UniqueHandle client = OpenClientEnd();
            if (client) return client;
            if (WaitForSingleObject(m_process->Process(), 10) == WAIT_OBJECT_0) break;
        }
        return UniqueHandle();
    }

    DWORD ProcessId() const { return m_id; }
    bool Running() const { return WaitForSingleObject(m_process->Process(), 0) == WAIT_TIMEOUT; }

    // The exit code, or STILL_ACTIVE when it did not end within a bound only a hang breaks.
    DWORD WaitExit() {
        if (WaitForSingleObject(m_process->Process(), 30000) != WAIT_OBJECT_0) return STILL_ACTIVE;
        DWORD code = 0;
        GetExitCodeProcess(m_process->Process(), &code);
        return code;
    }

    // Presses Ctrl+C in the viewer's console; this process ignores it meanwhile.
    bool CtrlC() const {
        FreeConsole();
        if (!AttachConsole(m_id)) return false;
        SetConsoleCtrlHandler(nullptr, TRUE);
        const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
        FreeConsole();
        return sent;
    }

private:
    UniqueHandle m_stdout;
    std::unique_ptr<qltest::ChildProcess> m_process;  // ended, while it still runs, when it goes
    DWORD m_id = 0;
};

void Send(const UniqueHandle& client, const std::string& record) {
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(client.Get(), record.data(), static_cast<DWORD>(record.size()), &written,
                          nullptr));
}

// A client that connects as soon as an instance is free, from any thread; none when the viewer
// offers none within a bound that only a hang breaks.
UniqueHandle ConnectWhenFree() {
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (GetTickCount64() < deadline) {
        UniqueHandle client = OpenClientEnd();
        if (client) return client;
        if (GetLastError() == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(kLogPipeName, 100);
        } else {
            Sleep(1);
        }
    }
    return UniqueHandle();
}

// A host that lives for one record: connects, writes it and closes at once.
bool SendOneAndClose(const std::string& record) {
    UniqueHandle client = ConnectWhenFree();
    DWORD written = 0;
    return client && WriteFile(client.Get(), record.data(), static_cast<DWORD>(record.size()),
                               &written, nullptr);
}

std::string NumberedRecord(const char* what, int number) {
    return "10:00:00:000,[t:0x1] : " + std::string(what) + " " + std::to_string(number) +
           " [L=6][M=MODULE][F=QLSilenceSource: 1]\r\n";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("qllogview:", 0) != 0) lines.push_back(line);  // its own notes
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// True once the printed lines hold count records; false after a bound only a hang breaks.
bool WaitForLines(const std::wstring& out, size_t count) {
    for (int i = 0; i < 1500; ++i) {
        if (Lines(ReadFileText(out)).size() >= count) return true;
        Sleep(20);
    }
    return false;
}

bool WaitForLine(const std::wstring& out, const std::string& line) {
    for (int i = 0; i < 1500; ++i) {
        if (Contains(Lines(ReadFileText(out)), line)) return true;
        Sleep(20);
    }
    return false;
}

}  // namespace

TEST(QlLogView, RefusesToStartWhileAnotherProcessOwnsThePipe) {
    TestCollector squatter(1);
    Viewer viewer(L"", TempFile(L"qllogview-refused.txt"));
    EXPECT_EQ(2u, viewer.WaitExit());
}

TEST(QlLogView, PrintsFilteredRecordsOfSeveralClientsAndAppends) {
    const std::wstring out = TempFile(L"qllogview-out.txt");
    const std::wstring appended = TempFile(L"qllogview-append.txt");
    {
        std::ofstream earlier(appended.c_str(), std::ios::binary);
        earlier << "earlier line\r\n";
    }
    Viewer viewer(L"--min-level 6 --append \"" + appended + L"\"", out);
    // Two clients connected at once, each on an instance of its own.
    UniqueHandle a = viewer.Connect();
    ASSERT_TRUE(a) << viewer.WaitExit() << ": " << ReadFileText(out);
    UniqueHandle b = viewer.Connect();
    ASSERT_TRUE(b);
    Send(a, "10:00:00:000,[t:0xa] : a error [L=3][M=MODULE][F=QLSilenceSource: 1]\r\n");
    Send(b, "10:00:00:001,[t:0xb] : b info [L=6][M=MODULE][F=QLSilenceSource: 2]\r\n");
    Send(a, "10:00:00:002,[t:0xa] : a trace [L=7][M=MODULE][F=QeloFilterInterface: 3]\r\n");
    // A record whose suffix was cut lacks its line end; the viewer ends the line itself.
    Send(b, "10:00:00:003,[t:0xb] : b cut [L=6][M=MODULEMODULE");

    const std::vector<std::string> expected = {
        "10:00:00:001,[t:0xb] : b info [L=6][M=MODULE][F=QLSilenceSource: 2]\r",
        "10:00:00:002,[t:0xa] : a trace [L=7][M=MODULE][F=QeloFilterInterface: 3]\r",
        "10:00:00:003,[t:0xb] : b cut [L=6][M=MODULEMODULE\r",
    };
    for (int i = 0; i < 300 && Lines(ReadFileText(appended)).size() < expected.size() + 1; ++i) {
        Sleep(20);
    }
    std::vector<std::string> withEarlier = expected;
    withEarlier.emplace_back("earlier line\r");
    std::sort(withEarlier.begin(), withEarlier.end());
    EXPECT_EQ(withEarlier, Lines(ReadFileText(appended)));
    EXPECT_EQ(expected, Lines(ReadFileText(out)));

    ASSERT_TRUE(viewer.CtrlC()) << GetLastError();
    EXPECT_EQ(0u, viewer.WaitExit());
}

TEST(QlLogView, CutsAnOversizedMessageAndKeepsServingEveryClient) {
    const std::wstring out = TempFile(L"qllogview-oversized.txt");
    Viewer viewer(L"", out);
    UniqueHandle big = viewer.Connect();
    ASSERT_TRUE(big) << viewer.WaitExit() << ": " << ReadFileText(out);
    // A few MiB in one message, no line end anywhere, then an ordinary record on the same client.
    std::string huge = "10:00:00:000,[t:0xb] : huge ";
    constexpr size_t kHugeBytes = size_t{3} * 1024 * 1024;
    for (size_t i = huge.size(); i < kHugeBytes; ++i) huge += static_cast<char>('a' + i % 26);
    Send(big, huge);
    Send(big, NumberedRecord("same client after", 1));
    // A client that connects afterwards is still heard.
    ASSERT_TRUE(SendOneAndClose(NumberedRecord("later client", 2)));

    ASSERT_TRUE(WaitForLines(out, 3)) << ReadFileText(out).size() << " bytes printed";
    const std::vector<std::string> lines = Lines(ReadFileText(out));
    ASSERT_EQ(3u, lines.size());
    const std::string cut =
        huge.substr(0, kMaxRecordBytes) + CutNote(huge.size() - kMaxRecordBytes) + "\r";
    EXPECT_TRUE(Contains(lines, cut)) << "the huge message is printed cut, with the note";
    EXPECT_TRUE(Contains(lines,
                         "10:00:00:000,[t:0x1] : same client after 1 [L=6][M=MODULE]"
                         "[F=QLSilenceSource: 1]\r"));
    EXPECT_TRUE(Contains(lines,
                         "10:00:00:000,[t:0x1] : later client 2 [L=6][M=MODULE]"
                         "[F=QLSilenceSource: 1]\r"));
    EXPECT_TRUE(viewer.Running());
    ASSERT_TRUE(viewer.CtrlC()) << GetLastError();
    EXPECT_EQ(0u, viewer.WaitExit());
}

// Once a client has been accepted and heard, the viewer has every one of its listening instances
// ready again: as many clients opening one after the other at once, each trying only once, all
// get in and are all heard.
TEST(QlLogView, LetsInAsManyClientsAtOnceAsItKeepsListening) {
    const std::wstring out = TempFile(L"qllogview-at-once.txt");
    Viewer viewer(L"", out);
    UniqueHandle first = viewer.Connect();
    ASSERT_TRUE(first) << viewer.WaitExit() << ": " << ReadFileText(out);
    Send(first, NumberedRecord("first", 0));
    std::string line = NumberedRecord("first", 0);
    line.pop_back();
    ASSERT_TRUE(WaitForLine(out, line));

    std::vector<UniqueHandle> clients;
    std::vector<DWORD> refusals;
    for (size_t i = 0; i < CLogCollector::kListeningInstances; ++i) {
        UniqueHandle client = OpenClientEnd();
        if (client) {
            clients.push_back(std::move(client));
        } else {
            refusals.push_back(GetLastError());
        }
    }
    EXPECT_TRUE(refusals.empty()) << refusals.size() << " refused, the first with error "
                                  << refusals[0];
    for (size_t i = 0; i < clients.size(); ++i) {
        Send(clients[i], NumberedRecord("at once", static_cast<int>(i)));
    }
    EXPECT_TRUE(WaitForLines(out, 1 + clients.size()));
    EXPECT_EQ(1 + clients.size(), Lines(ReadFileText(out)).size());
}

// Hosts that write one record and close at once, some of them before the viewer has even called
// ConnectNamedPipe on their instance: every record is printed.
TEST(QlLogView, PrintsTheRecordOfEveryShortLivedClient) {
    const std::wstring out = TempFile(L"qllogview-short-lived.txt");
    Viewer viewer(L"", out);
    ASSERT_TRUE(viewer.Connect());  // up and listening; this client closes at once
    constexpr int kThreads = 4;
    constexpr int kClientsPerThread = 150;
    std::atomic<int> failed{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
        hosts.emplace_back([t, &failed] {
            for (int i = 0; i < kClientsPerThread; ++i) {
                if (!SendOneAndClose(NumberedRecord("short-lived", t * kClientsPerThread + i))) {
                    ++failed;
                }
            }
        });
    }
    for (auto& host : hosts) host.join();
    ASSERT_EQ(0, failed.load());

    std::vector<std::string> expected;
    for (int n = 0; n < kThreads * kClientsPerThread; ++n) {
        std::string record = NumberedRecord("short-lived", n);
        record.pop_back();  // the line as getline leaves it: "\r" kept, "\n" gone
        expected.push_back(record);
    }
    WaitForLines(out, expected.size());
    // A record that is still missing now is lost: the later ones have all been printed.
    Sleep(200);
    const std::vector<std::string> printed = Lines(ReadFileText(out));
    std::vector<std::string> missing;
    for (const std::string& record : expected) {
        if (!Contains(printed, record)) missing.push_back(record);
    }
    EXPECT_EQ(expected.size(), printed.size());
    EXPECT_TRUE(missing.empty()) << missing.size() << " lost, the first: " << missing[0];
    EXPECT_TRUE(viewer.Running());
}

// A client's reader is joined once it has finished, when the next client arrives: the viewer's
// handles and threads stay flat however many hosts come and go.
TEST(QlLogView, HandlesStayFlatOverManyClients) {
    const std::wstring out = TempFile(L"qllogview-handles.txt");
    Viewer viewer(L"", out);
    ASSERT_TRUE(viewer.Connect());
    // One more client, and its record seen printed: the readers before it have had their records
    // and have seen their clients go.
    auto countersAfterOneMoreClient = [&](int number) {
        EXPECT_TRUE(SendOneAndClose(NumberedRecord("probe", number)));
        std::string line = NumberedRecord("probe", number);
        line.pop_back();
        EXPECT_TRUE(WaitForLine(out, line));
        return ProcessCounters::Read(viewer.ProcessId());
    };
    for (int i = 0; i < 20; ++i) countersAfterOneMoreClient(i);
    const ProcessCounters before = countersAfterOneMoreClient(20);
    ASSERT_GT(before.handles, 0) << "the handle table cannot be read";

    constexpr int kClients = 300;
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(SendOneAndClose(NumberedRecord("client", i)));
    }
    // A reader still finishing when the next client came is joined at a later arrival.
    ProcessCounters after = countersAfterOneMoreClient(21);
    for (int i = 22; i < 40 && after.handles > before.handles + 4; ++i) {
        after = countersAfterOneMoreClient(i);
    }
    EXPECT_LE(after.handles, before.handles + 4) << before << " before, " << after << " after";
    EXPECT_LE(after.threads, before.threads + 2) << before << " before, " << after << " after";
    EXPECT_TRUE(viewer.Running());
}

namespace {

// Processes of log_burst_host, each of which loads the DLL, says it is ready, waits for the one
// start they share, makes and releases one filter (its records carry its main thread's
// identifier), says it is done and stays until the object goes.
class BurstHosts {
public:
    explicit BurstHosts(int count) {
        const std::wstring tag = std::to_wstring(GetCurrentProcessId());
        const std::wstring names[] = {L"QlLogBurstReady-" + tag, L"QlLogBurstDone-" + tag,
                                      L"QlLogBurstStart-" + tag, L"QlLogBurstLeave-" + tag};
        m_ready.Reset(CreateSemaphoreW(nullptr, 0, count, names[0].c_str()));
        m_done.Reset(CreateSemaphoreW(nullptr, 0, count, names[1].c_str()));
        m_start.Reset(CreateEventW(nullptr, TRUE, FALSE, names[2].c_str()));
        m_leave.Reset(CreateEventW(nullptr, TRUE, FALSE, names[3].c_str()));
        EXPECT_TRUE(m_ready && m_done && m_start && m_leave) << GetLastError();
        const std::wstring module = BuiltFile(QL_SILENCE_DLL_RELATIVE_PATH);
        std::wstring arguments = L" \"" + module + L"\"";
        for (const std::wstring& name : names) arguments += L" " + name;
        for (int i = 0; i < count; ++i) {
            auto host = std::make_unique<qltest::ChildProcess>(
                L"\"" + BuiltFile(QL_LOG_BURST_HOST_RELATIVE_PATH) + L"\"" + arguments);
            if (!host->Started()) {
                ADD_FAILURE() << "cannot start log_burst_host: " << GetLastError();
                continue;
            }
            m_threadIds.push_back(host->MainThreadId());
            m_processes.push_back(std::move(host));
        }
    }

    ~BurstHosts() {
        SetEvent(m_leave.Get());
        for (const auto& process : m_processes) {
            if (WaitForSingleObject(process->Process(), 30000) != WAIT_OBJECT_0) {
                TerminateProcess(process->Process(), 99);
            }
        }
    }

    BurstHosts(const BurstHosts&) = delete;
    BurstHosts& operator=(const BurstHosts&) = delete;

    const std::vector<DWORD>& ThreadIds() const { return m_threadIds; }
    // Every host has loaded the DLL (or has done its filter); false after a bound only a hang
    // reaches.
    bool AllReady() const { return AllSignalled(m_ready.Get()); }
    bool AllDone() const { return AllSignalled(m_done.Get()); }
    void Start() const { SetEvent(m_start.Get()); }

    // Lets every host go; their exit codes (STILL_ACTIVE for one that hangs).
    std::vector<DWORD> Leave() const {
        SetEvent(m_leave.Get());
        std::vector<DWORD> codes;
        for (const auto& process : m_processes) {
            DWORD code = STILL_ACTIVE;
            if (WaitForSingleObject(process->Process(), 30000) == WAIT_OBJECT_0) {
                GetExitCodeProcess(process->Process(), &code);
            }
            codes.push_back(code);
        }
        return codes;
    }

private:
    bool AllSignalled(HANDLE semaphore) const {
        for (size_t i = 0; i < m_processes.size(); ++i) {
            if (WaitForSingleObject(semaphore, 60000) != WAIT_OBJECT_0) return false;
        }
        return true;
    }

    UniqueHandle m_ready, m_done, m_start, m_leave;
    std::vector<std::unique_ptr<qltest::ChildProcess>>
        m_processes;                 // ended, if running, when it goes
    std::vector<DWORD> m_threadIds;  // each process's main thread
};

// How many printed records each thread identifier has.
std::map<DWORD, size_t> RecordsPerThread(const std::wstring& out) {
    std::map<DWORD, size_t> counts;
    for (const std::string& line : Lines(ReadFileText(out))) {
        unsigned long thread = 0;
        const size_t at = line.find(",[t:0x");
        if (at != std::string::npos && sscanf(line.c_str() + at, ",[t:0x%lx]", &thread) == 1) {
            ++counts[thread];
        }
    }
    return counts;
}

}  // namespace

// Hosts that start together, each making one filter with logging on, all ask for the pipe
// within a few milliseconds, many while every listening instance is taken: each must reach the
// collector and have every record printed, as many as any other host of the burst.
TEST(QlLogView, PrintsEveryRecordOfEveryHostOfABurst) {
    SettingsKey key;
    key.SetDword(L"LogEnable", 1);
    key.SetDword(L"LogOutputDebugString", 0);
    const std::wstring out = TempFile(L"qllogview-burst.txt");
    Viewer viewer(L"", out);
    ASSERT_TRUE(viewer.Connect());  // up and listening; this client closes at once

    constexpr int kHosts = 40;
    BurstHosts hosts(kHosts);
    ASSERT_EQ(size_t{kHosts}, hosts.ThreadIds().size());
    ASSERT_TRUE(hosts.AllReady());
    hosts.Start();
    ASSERT_TRUE(hosts.AllDone());

    // A record still unprinted once every host has as many as the most any has, and nothing
    // more arrives, is lost.
    auto perHost = [&] {
        const std::map<DWORD, size_t> counts = RecordsPerThread(out);
        std::vector<size_t> each;
        for (DWORD thread : hosts.ThreadIds()) {
            const auto found = counts.find(thread);
            each.push_back(found == counts.end() ? 0 : found->second);
        }
        return each;
    };
    std::vector<size_t> counts = perHost();
    for (int i = 0; i < 1500; ++i) {
        Sleep(20);
        const std::vector<size_t> now = perHost();
        const size_t most = *std::max_element(now.begin(), now.end());
        const bool settled =
            now == counts && most > 0 && std::count(now.begin(), now.end(), most) == kHosts;
        counts = now;
        if (settled) break;
    }
    const size_t most = *std::max_element(counts.begin(), counts.end());
    EXPECT_GT(most, 0u) << "no host's records were printed";
    for (size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(most, counts[i])
            << "host " << i << " (thread 0x" << std::hex << hosts.ThreadIds()[i] << std::dec << ")";
    }
    for (DWORD code : hosts.Leave()) EXPECT_EQ(0u, code);
    EXPECT_TRUE(viewer.Running());
}
