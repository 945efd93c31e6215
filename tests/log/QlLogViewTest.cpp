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
#include "tests/common/Bitness.h"
#include "tests/common/ChildProgram.h"
#include "tests/common/ConsoleRun.h"
#include "tools/qllogview/ClientLabel.h"
#include "tools/qllogview/LogSwitch.h"
#include "tools/qllogview/RecordSink.h"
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

// The printed records, sorted, without the viewer's own notes; each without the label of its
// client ("[1234 x64 program.exe] ") unless asked to keep it.
std::vector<std::string> Lines(const std::string& text, bool keepLabels = false) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("qllogview:", 0) == 0) continue;  // its own notes
        const size_t labelEnd = line.find("] ");
        if (!keepLabels && line.rfind('[', 0) == 0 && labelEnd != std::string::npos) {
            line.erase(0, labelEnd + 2);
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// True once no viewer holds the pipe any more (one that was ended lets it go as it dies); false
// after a bound only a hang breaks.
bool PipeIsGone() {
    for (int i = 0; i < 1500; ++i) {
        if (!WaitNamedPipeW(kLogPipeName, 1) && GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        Sleep(20);
    }
    return false;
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

TEST(QlLogViewLabel, NamesTheClientsProcessBitnessAndProgram) {
    struct MachineCase {
        USHORT processMachine, nativeMachine;
        const wchar_t* bitness;
    };
    const MachineCase machines[] = {
        {IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_AMD64, L"x64"},
        {IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_AMD64, L"x86"},
        {IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_I386, L"x86"},
        {IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_ARM64, L"arm64"},
        {IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_ARM64, L"x86"},
        {IMAGE_FILE_MACHINE_ARMNT, IMAGE_FILE_MACHINE_ARM64, L"arm"},
        {IMAGE_FILE_MACHINE_UNKNOWN, 0x1234, nullptr},
    };
    for (const MachineCase& c : machines) {
        const wchar_t* bitness = BitnessOfMachines(c.processMachine, c.nativeMachine);
        EXPECT_EQ(std::wstring(c.bitness ? c.bitness : L"(none)"),
                  std::wstring(bitness ? bitness : L"(none)"))
            << c.processMachine << " on " << c.nativeMachine;
    }
    struct Wow64Case {
        bool clientWow64, collector64Bit, collectorWow64;
        const wchar_t* bitness;
    };
    const Wow64Case wow64[] = {
        {false, true, false, L"x64"},   // 64-bit collector, 64-bit client
        {true, true, false, L"x86"},    // 64-bit collector, 32-bit client
        {false, false, true, L"x64"},   // 32-bit collector on 64-bit Windows, 64-bit client
        {true, false, true, L"x86"},    // both 32-bit on 64-bit Windows
        {false, false, false, L"x86"},  // 32-bit Windows
    };
    for (const Wow64Case& c : wow64) {
        EXPECT_EQ(std::wstring(c.bitness),
                  BitnessOfWow64(c.clientWow64, c.collector64Bit, c.collectorWow64))
            << c.clientWow64 << c.collector64Bit << c.collectorWow64;
    }
    struct LabelCase {
        ClientFacts facts;
        const wchar_t* label;
    };
    const LabelCase labels[] = {
        {{1234, L"x86", L"ffmpeg.exe"}, L"[1234 x86 ffmpeg.exe] "},
        {{1234, L"x64", L""}, L"[1234 x64] "},
        {{1234, nullptr, L""}, L"[1234] "},
        {{std::nullopt, L"x64", L"a.exe"}, L"[unknown process] "},
    };
    for (const LabelCase& c : labels) EXPECT_EQ(std::wstring(c.label), ClientLabel(c.facts));
    // The log writes Latin-1: each byte is the character of that code, and a cut record gets its
    // line end.
    EXPECT_EQ(L"[7] caf\u00e9\r\n", CRecordSink::LabelledLine(L"[7] ", "caf\xe9\r\n"));
    EXPECT_EQ(L"cut\r\n", CRecordSink::LabelledLine(L"", "cut"));
}

TEST(QlLogViewSwitchText, SaysWhetherTheLogIsOnAndWhereItsRecordsGo) {
    struct Case {
        LogSwitchState state;
        const wchar_t* status;   // a line of --log status
        const wchar_t* offNote;  // the start note's beginning; empty: none
    };
    const Case cases[] = {
        {{false, {}, {}, {}},
         L"log:           off (LogEnable not set)\n",
         L"qllogview: the log is switched off"},
        {{true, 0, 0, {}},
         L"log:           off (LogEnable 0)\n",
         L"qllogview: the log is switched off"},
        {{true, 1, {}, {}},
         L"log:           on (LogEnable 1); records go to qllogview (LogOutputDebugString not "
         L"set)\n",
         L""},
        {{true, 1, 0, {}},
         L"log:           on (LogEnable 1); records go to qllogview (LogOutputDebugString 0)\n",
         L""},
        {{true, 7, 2, {}},
         L"log:           on (LogEnable 7); records go to qllogview and the debugger output "
         L"(LogOutputDebugString 2)\n",
         L""},
        {{true, 1, 1, {}},
         L"log:           on (LogEnable 1); records go to the debugger output only, not qllogview "
         L"(LogOutputDebugString 1)\n",
         L"qllogview: the log writes to the debugger output only"},
    };
    for (const Case& c : cases) {
        const std::wstring status = LogStatusText(c.state, std::nullopt);
        EXPECT_EQ(0u, status.find(c.status)) << status;
        EXPECT_NE(std::wstring::npos,
                  status.find(L"key:           HKEY_LOCAL_MACHINE\\Software\\Orvex "
                              L"Corporation\\Orvex Qelo"))
            << status;
        EXPECT_EQ(std::wstring::npos, status.find(L"note:")) << status;
        const std::wstring note = OffNote(c.state);
        EXPECT_EQ(0u, note.rfind(c.offNote, 0)) << note;
        EXPECT_EQ(*c.offNote == L'\0', note.empty()) << note;
    }
    // A switch in the 32-bit view alone switches nothing: status says so.
    const std::wstring both = LogStatusText(LogSwitchState{}, LogSwitchState{true, 1, 0, {}});
    EXPECT_NE(std::wstring::npos,
              both.find(L"note:          HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Orvex "
                        L"Corporation\\Orvex Qelo has LogEnable 1 and LogOutputDebugString 0; no "
                        L"host reads that key"))
        << both;
    // --log on sends the records to the collector, and keeps both outputs when both were asked.
    const std::pair<std::optional<DWORD>, DWORD> onCases[] = {
        {std::nullopt, 0}, {0, 0}, {1, 0}, {2, 2}, {5, 0}};
    for (const auto& [current, expected] : onCases) {
        EXPECT_EQ(expected, DebugOutputWhenOn(current)) << current.value_or(99);
    }
    EXPECT_NE(std::wstring::npos, SwitchFailureText(ERROR_ACCESS_DENIED).find(L"administrator"));
}

namespace {

std::optional<DWORD> ReadSwitchValue(const wchar_t* name, REGSAM view = KEY_WOW64_64KEY) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLogSettingsKey, 0, KEY_QUERY_VALUE | view, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LONG result = RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return std::nullopt;
    return value;
}

bool KeyExists(const wchar_t* path, REGSAM view = KEY_WOW64_64KEY) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Another program's key beside the settings key, below the maker's key.
constexpr wchar_t kSiblingKey[] = L"Software\\Orvex Corporation\\Another Product";

// Neither the settings key nor the maker's key in either view, before and after each case (a
// SettingsKey made and dropped removes both).
class QlLogViewSwitch : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    static void Clear() {
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSiblingKey, view, 0);
            SettingsKey{HKEY_LOCAL_MACHINE, view};
        }
    }

    static qltest::ChildRun Run(const std::wstring& arguments) {
        return qltest::RunCapturingOutput(L"\"" + ViewerPath() + L"\" " + arguments);
    }
};

}  // namespace

TEST_F(QlLogViewSwitch, OnWritesTheKeyHostsOfBothBitnessesReadAndStatusShowsIt) {
    const qltest::ChildRun on = Run(L"--log on");
    ASSERT_EQ(0u, on.exitCode) << on.output;
    EXPECT_TRUE(on.Says("qllogview: the log is on")) << on.output;
    EXPECT_EQ(1u, ReadSwitchValue(L"LogEnable"));
    EXPECT_EQ(0u, ReadSwitchValue(L"LogOutputDebugString"));
    EXPECT_FALSE(KeyExists(kLogSettingsKey, KEY_WOW64_32KEY)) << "the 32-bit view switches nothing";

    const qltest::ChildRun status = Run(L"--log status");
    EXPECT_EQ(0u, status.exitCode) << status.output;
    EXPECT_TRUE(status.Says(
        "log:           on (LogEnable 1); records go to qllogview (LogOutputDebugString 0)"))
        << status.output;
    EXPECT_TRUE(
        status.Says("key:           HKEY_LOCAL_MACHINE\\Software\\Orvex Corporation\\Orvex "
                    "Qelo, read by 64-bit and 32-bit hosts alike"))
        << status.output;
    EXPECT_FALSE(status.Says("note:")) << status.output;

    // A switch someone wrote to the 32-bit view is shown for what it is.
    {
        SettingsKey wow(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
        wow.SetDword(L"LogEnable", 1);
        const qltest::ChildRun noted = Run(L"--log status");
        EXPECT_TRUE(noted.Says("WOW6432Node\\Orvex Corporation\\Orvex Qelo has LogEnable 1"))
            << noted.output;
    }

    const qltest::ChildRun off = Run(L"--log off");
    EXPECT_EQ(0u, off.exitCode) << off.output;
    EXPECT_TRUE(Run(L"--log status").Says("log:           off (LogEnable not set)"));
}

// Off takes away the values the log reads and no other: the settings key and the maker's key go
// only when nothing else is left in them.
TEST_F(QlLogViewSwitch, OffRemovesOnlyTheLogsValuesAndKeysLeftEmpty) {
    struct Case {
        const char* name;
        bool otherValue;    // another setting in the settings key
        bool siblingKey;    // another program's key below the maker's key
        DWORD debugOutput;  // LogOutputDebugString before: kept by on when it reaches qllogview
    };
    const Case cases[] = {
        {"nothing else", false, false, 1},
        {"another value", true, false, 2},
        {"another program's key", false, true, 0},
    };
    for (const Case& c : cases) {
        {
            SettingsKey key;
            key.SetDword(L"LogOutputDebugString", c.debugOutput);
            key.SetDword(L"LogLevel", 6);
            if (c.otherValue) key.SetDword(L"OtherSetting", 42);
            HKEY sibling = nullptr;
            if (c.siblingKey) {
                ASSERT_EQ(ERROR_SUCCESS,
                          RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSiblingKey, 0, nullptr, 0,
                                          KEY_WRITE | KEY_WOW64_64KEY, nullptr, &sibling, nullptr));
                RegCloseKey(sibling);
            }
            const qltest::ChildRun on = Run(L"--log on");
            ASSERT_EQ(0u, on.exitCode) << c.name << "\n" << on.output;
            EXPECT_EQ(1u, ReadSwitchValue(L"LogEnable")) << c.name;
            EXPECT_EQ(DebugOutputWhenOn(c.debugOutput), ReadSwitchValue(L"LogOutputDebugString"))
                << c.name;

            const qltest::ChildRun off = Run(L"--log off");
            ASSERT_EQ(0u, off.exitCode) << c.name << "\n" << off.output;
            EXPECT_TRUE(off.Says("qllogview: the log is off")) << off.output;
            for (const wchar_t* name : {L"LogEnable", L"LogOutputDebugString", L"LogLevel"}) {
                EXPECT_FALSE(ReadSwitchValue(name)) << c.name;
            }
            EXPECT_EQ(c.otherValue, ReadSwitchValue(L"OtherSetting").has_value()) << c.name;
            EXPECT_EQ(c.otherValue, KeyExists(kLogSettingsKey)) << c.name;
            EXPECT_EQ(c.otherValue || c.siblingKey, KeyExists(kLogSettingsMakerKey)) << c.name;
            EXPECT_EQ(c.siblingKey, KeyExists(kSiblingKey)) << c.name;
            // Off again with nothing to take away succeeds.
            EXPECT_EQ(0u, Run(L"--log off").exitCode) << c.name;
        }
        Clear();
    }
}

TEST_F(QlLogViewSwitch, RefusesAnythingButOnOffOrStatusAlone) {
    for (const wchar_t* arguments :
         {L"--log", L"--log maybe", L"--log on --raw", L"--raw --log on"}) {
        const qltest::ChildRun run = Run(arguments);
        EXPECT_EQ(1u, run.exitCode) << run.output;
        EXPECT_TRUE(run.Says("--log takes on, off or status")) << run.output;
    }
    EXPECT_FALSE(KeyExists(kLogSettingsMakerKey));
}

// Started while no host would write to it, the viewer says so; started with the log on, it
// says nothing of the kind.
TEST_F(QlLogViewSwitch, ViewerSaysAtStartWhenNoHostWritesToIt) {
    struct Case {
        std::optional<DWORD> enable, debugOutput;
        const char* note;  // nullptr: no note
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt,
         "qllogview: the log is switched off, so no program writes to "
         "it; \"qllogview --log on\" (as administrator) switches it "
         "on."},
        {0, 0, "qllogview: the log is switched off"},
        {1, 1, "qllogview: the log writes to the debugger output only"},
        {1, 0, nullptr},
        {1, 2, nullptr},
    };
    for (const Case& c : cases) {
        std::optional<SettingsKey> key;
        if (c.enable) {
            key.emplace();
            key->SetDword(L"LogEnable", *c.enable);
            key->SetDword(L"LogOutputDebugString", c.debugOutput.value_or(0));
        }
        // A file of its own: the one before may stay open a while after its viewer was ended.
        const std::wstring out =
            TempFile((L"qllogview-note-" + std::to_wstring(&c - cases) + L".txt").c_str());
        // Its notes come before it serves a client: once a record is printed, they are out. (The
        // viewer is ended, not stopped: a test process can send Ctrl+C to one viewer only.)
        std::string printed;
        {
            Viewer viewer(L"", out);
            UniqueHandle client = viewer.Connect();
            ASSERT_TRUE(client) << ReadFileText(out);
            Send(client, NumberedRecord("after the notes", 1));
            ASSERT_TRUE(WaitForLines(out, 1)) << ReadFileText(out);
            printed = ReadFileText(out);
        }
        ASSERT_TRUE(PipeIsGone());
        EXPECT_NE(std::string::npos, printed.find("qllogview: listening on")) << printed;
        if (c.note) {
            EXPECT_NE(std::string::npos, printed.find(c.note)) << printed;
        } else {
            EXPECT_EQ(std::string::npos, printed.find("switched off")) << printed;
            EXPECT_EQ(std::string::npos, printed.find("debugger output only")) << printed;
        }
    }
}

namespace {

// This test program's file name, as the viewer names a client.
std::string OwnProgramName() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, length);
    name.erase(0, name.find_last_of(L"\\/") + 1);
    return std::string(name.begin(), name.end());  // ASCII: the build names it
}

}  // namespace

// Each record comes after its client's process id, bitness and program, and as text: the log's
// Latin-1 becomes UTF-8 in a file. --raw gives the record's bytes alone, as written.
TEST(QlLogView, LabelsEachRecordWithItsProcessAndBitnessUnlessRaw) {
    const std::string record =
        "10:00:00:000,[t:0x1] : caf\xe9 [L=6][M=MODULE][F=QLSilenceSource: 1]";
    const std::string label = "[" + std::to_string(GetCurrentProcessId()) + " " +
                              qltest::Name(qltest::kOwnBitness) + " " + OwnProgramName() + "] ";
    struct Case {
        const wchar_t* arguments;
        std::string line;
    };
    const Case cases[] = {
        {L"", label + "10:00:00:000,[t:0x1] : caf\xc3\xa9 [L=6][M=MODULE][F=QLSilenceSource: 1]\r"},
        {L"--raw", record + "\r"},
    };
    for (const Case& c : cases) {
        // A file of its own: the one before may stay open a while after its viewer was ended.
        const std::wstring out =
            TempFile((L"qllogview-label-" + std::to_wstring(&c - cases) + L".txt").c_str());
        {
            // Ended when it goes: a test process can send Ctrl+C to one viewer only.
            Viewer viewer(c.arguments, out);
            UniqueHandle client = viewer.Connect();
            ASSERT_TRUE(client) << viewer.WaitExit() << ": " << ReadFileText(out);
            Send(client, record + "\r\n");
            ASSERT_TRUE(WaitForLines(out, 1)) << ReadFileText(out);
            EXPECT_EQ(std::vector<std::string>{c.line}, Lines(ReadFileText(out), true));
        }
        ASSERT_TRUE(PipeIsGone());
    }
}

// What the viewer says is printed whole, whatever its letters: as UTF-8 when its output goes to
// a file, and to a console as the characters themselves.
TEST(QlLogView, PrintsTextOutsideTheCodePageWhole) {
    const std::wstring command =
        L"\"" + ViewerPath() + L"\" --Stille-Gr\u00f6\u00dfe-\u2013-\u03a3\u03a9";
    const qltest::ChildRun redirected = qltest::RunCapturingOutput(command);
    EXPECT_EQ(1u, redirected.exitCode);
    EXPECT_TRUE(
        redirected.Says("unknown option \"--Stille-Gr\xc3\xb6\xc3\x9f"
                        "e-\xe2\x80\x93-"
                        "\xce\xa3\xce\xa9\"\r\n"))
        << redirected.output;
    EXPECT_TRUE(redirected.Says("usage: qllogview")) << "the text goes on after the name";

    const qltest::ConsoleRun console = qltest::RunInConsole(command);
    ASSERT_TRUE(console.consoleMade) << GetLastError();
    EXPECT_EQ(1u, console.exitCode);
    EXPECT_TRUE(console.Shows(L"unknown option \"--Stille-Gr\u00f6\u00dfe-\u2013-\u03a3\u03a9\""));
    EXPECT_TRUE(console.Shows(L"usage: qllogview"));
}
