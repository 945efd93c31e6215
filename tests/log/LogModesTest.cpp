// The debug-output modes with the collector present and absent, the single connection attempt
// when several threads write their first records at once, and the attempt's retries.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "log/Log.h"
#include "log/LogPipeClient.h"
#include "log/LogState.h"
#include "tests/log/LogTestSupport.h"

using namespace logtest;

namespace {

const std::vector<std::string> kConnected = {
    "GetClientPipe Client creating pipe, Module: MODULE\n",
    "GetClientPipe Client creating pipe - SUCCEEDED , Module: MODULE\n"};

struct ModeCase {
    const char* name;
    DWORD mode;
    bool collectorPresent;
    bool toPipe;          // all records reach the collector
    size_t debugRecords;  // how many of the records reach the debugger output
    bool onAfter;         // logging still on after the records
};

const ModeCase kCases[] = {
    {"Mode0WithCollector", 0, true, true, 0, true},
    {"Mode0WithoutCollector", 0, false, false, 0, false},
    {"Mode1WithCollector", 1, true, false, 3, true},
    {"Mode1WithoutCollector", 1, false, false, 1, false},
    {"Mode2WithCollector", 2, true, true, 3, true},
    {"Mode2WithoutCollector", 2, false, false, 1, false},
    {"NegativeModeWithCollector", 0xFFFFFFFF, true, true, 0, true},
    {"NegativeModeWithoutCollector", 0xFFFFFFFF, false, false, 0, false},
};

// Names the row in test output and in CTest's case names.
void PrintTo(const ModeCase& row, std::ostream* out) {
    *out << row.name;
}

class LogModes : public testing::TestWithParam<ModeCase> {};

}  // namespace

TEST_P(LogModes, RouteRecordsAsTheModeSays) {
    const ModeCase& row = GetParam();
    DebugOutputCapture debugOutput;
    SettingsKey key;
    key.SetDword(L"LogEnable", 1);
    key.SetDword(L"LogOutputDebugString", row.mode);
    std::optional<TestCollector> collector;
    if (row.collectorPresent) collector.emplace();

    LogWrite("QLSilenceSource", 1, "MODULE", 6, "first");
    LogWrite("QLSilenceSource", 2, "MODULE", 6, "second");
    LogInfoFormatW("QLSilenceSource", 3, "MODULE", L"%s", L"third");

    EXPECT_EQ(row.onAfter, g_logEnable.load() != 0);
    const std::vector<std::string> expectedRecords = {
        ExpectedRecord("first", 6, "MODULE", "QLSilenceSource", 1),
        ExpectedRecord("second", 6, "MODULE", "QLSilenceSource", 2),
        ExpectedRecord("third", 6, "MODULE", "QLSilenceSource", 3)};

    // The client's messages come first, once, then the records the mode lets through.
    std::vector<std::string> expectedDebug =
        row.collectorPresent ? kConnected : FailedAttemptMessages();
    expectedDebug.insert(expectedDebug.end(), expectedRecords.begin(),
                         expectedRecords.begin() + static_cast<ptrdiff_t>(row.debugRecords));
    auto debug = debugOutput.All();
    for (auto& text : debug) {
        if (text.rfind("GetClientPipe", 0) != 0) text = MaskTime(text);
    }
    EXPECT_EQ(expectedDebug, debug);

    if (!row.collectorPresent) return;
    EXPECT_TRUE(collector->WaitForConnections(1));
    if (row.toPipe) {
        ASSERT_TRUE(collector->WaitForCount(3));
        auto records = collector->Records();
        for (auto& record : records) record = MaskTime(record);
        EXPECT_EQ(expectedRecords, records);
    } else {
        EXPECT_FALSE(collector->WaitForCount(1, 200)) << "mode 1 never writes to the pipe";
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, LogModes, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Two threads that write their first records at the same moment: both wait on one event.
// (An event rather than std::latch, whose wake-up this toolchain's runtime can lose.)
void RaceFirstRecords() {
    CAMEvent start(true);
    auto writer = [&start](int line) {
        start.Wait();
        LogWrite("QLSilenceSource", line, "MODULE", 6, "first of its thread");
    };
    std::thread a(writer, 1), b(writer, 2);
    Sleep(20);  // lets both reach the wait; a late one only makes the race milder
    start.Set();
    a.join();
    b.join();
}

}  // namespace

TEST(LogConnection, TwoThreadsFirstRecordsMakeOneAttempt) {
    LoggingOn logging;  // mode 2; the collector offers two instances, so a second open would work
    RaceFirstRecords();
    ASSERT_TRUE(logging.collector.WaitForCount(2));
    EXPECT_EQ(1, logging.collector.Connections()) << "both records came through one connection";
    EXPECT_EQ(kConnected, logging.debugOutput.ClientMessages());
    EXPECT_EQ(2u, logging.debugOutput.Records().size());
}

TEST(LogConnection, TwoThreadsWithoutCollectorMakeOneAttempt) {
    DebugOutputCapture debugOutput;
    SettingsKey key;
    key.SetDword(L"LogEnable", 1);
    key.SetDword(L"LogOutputDebugString", 2);
    RaceFirstRecords();
    EXPECT_EQ(FailedAttemptMessages(), debugOutput.ClientMessages());
    EXPECT_EQ(0, g_logEnable.load());
}

TEST(LogConnection, OnlyABusyCollectorIsWaitedForAndWithinTheBudget) {
    struct Case {
        DWORD error;
        ULONGLONG elapsedMs;  // since the first open
        ConnectRetry::Action action;
        ULONGLONG waitMs;
    };
    const ULONGLONG budget = kConnectBudgetMs;
    const Case cases[] = {
        // No pipe at all, or any other refusal: no collector will answer, so the first open is
        // the last.
        {ERROR_FILE_NOT_FOUND, 0, ConnectRetry::GiveUp, 0},
        {ERROR_FILE_NOT_FOUND, 300, ConnectRetry::GiveUp, 0},
        {ERROR_ACCESS_DENIED, 0, ConnectRetry::GiveUp, 0},
        {ERROR_PIPE_NOT_CONNECTED, 0, ConnectRetry::GiveUp, 0},
        // Every instance taken: wait for a free one for what is left of the budget.
        {ERROR_PIPE_BUSY, 0, ConnectRetry::WaitForInstance, budget},
        {ERROR_PIPE_BUSY, 300, ConnectRetry::WaitForInstance, budget - 300},
        {ERROR_PIPE_BUSY, budget - 1, ConnectRetry::WaitForInstance, 1},
        // No wait runs past the budget.
        {ERROR_PIPE_BUSY, budget, ConnectRetry::GiveUp, 0},
        {ERROR_PIPE_BUSY, budget + 5000, ConnectRetry::GiveUp, 0},
    };
    for (const Case& c : cases) {
        const ConnectRetry next = NextConnectRetry(c.error, c.elapsedMs);
        EXPECT_EQ(c.action, next.action) << c.error << " " << c.elapsedMs;
        EXPECT_EQ(c.waitMs, next.waitMs) << c.error << " " << c.elapsedMs;
    }
}

// The collector is there, but its one instance is taken when the first record comes, and a
// second one is offered only 300 ms after the first open was refused: the client waits for it,
// connects, and the record arrives.
TEST(LogConnection, WaitsForAFreeInstanceWhileEveryOneIsTaken) {
    DebugOutputCapture debugOutput;
    SettingsKey key;
    key.SetDword(L"LogEnable", 1);
    key.SetDword(L"LogOutputDebugString", 0);
    TestCollector collector(1);
    const UniqueHandle occupier(
        CreateFileW(kLogPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(occupier) << GetLastError();
    ASSERT_TRUE(collector.WaitForConnections(1));

    std::thread offer([&] {
        const std::string refused = "GetClientPipe Client creating pipe - retry , Module: MODULE\n";
        for (int i = 0; i < 3000; ++i) {
            const std::vector<std::string> messages = debugOutput.ClientMessages();
            if (std::find(messages.begin(), messages.end(), refused) != messages.end()) break;
            Sleep(10);
        }
        Sleep(300);
        collector.AddInstance();
    });
    LogWrite("QLSilenceSource", 1, "MODULE", 6, "after a wait");
    offer.join();

    EXPECT_NE(0, g_logEnable.load()) << "logging was switched off";
    ASSERT_TRUE(collector.WaitForCount(1));
    EXPECT_EQ(ExpectedRecord("after a wait", 6, "MODULE", "QLSilenceSource", 1),
              MaskTime(collector.Records()[0]));
    const std::vector<std::string> messages = debugOutput.ClientMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(kConnected.back(), messages.back());
}
