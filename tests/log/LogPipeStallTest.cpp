// A collector that stops reading, or goes away, must not hold up or switch off the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "log/Log.h"
#include "log/LogState.h"
#include "tests/log/LogTestSupport.h"

using namespace logtest;

namespace {

// The comparison covers only the part that RecordMessage extracts and must match exactly, so time,
// thread and suffix play no role and "after 4" would not match "after 40".
bool HasMessage(const std::vector<std::string>& records, const std::string& message) {
    return std::any_of(records.begin(), records.end(),
                       [&](const std::string& r) { return RecordMessage(r) == message; });
}

}  // namespace

TEST(LogPipeStall, WriterIsNotHeldUpAndRecordsResumeAfterwards) {
    DebugOutputCapture debugOutput;
    SettingsKey key;
    key.SetDword(L"LogEnable", 1);  // mode 0: the pipe only
    TestCollector collector(1, 4096);
    // The first record makes the connection. Waiting for its arrival keeps that one-time cost out
    // of the calls timed below.
    LogWrite("QLSilenceSource", 1, "MODULE", 6, "connect");
    ASSERT_TRUE(collector.WaitForCount(1));

    collector.PauseReading();
    constexpr int kRecords = 10000;
    // With 200 filler characters each, the 10,000 records carry at least 2,000,000 bytes of text
    // into a pipe that nobody reads.
    const std::string filler(200, 'f');
    std::atomic<double> longestCallMs{0};
    CAMEvent finished(true);
    std::thread writer([&] {
        LARGE_INTEGER frequency, before, after;
        QueryPerformanceFrequency(&frequency);
        for (int i = 0; i < kRecords; ++i) {
            QueryPerformanceCounter(&before);
            LogWriteFormat("QLSilenceSource", 2, "MODULE", 6, "stalled %d %s", i, filler.c_str());
            QueryPerformanceCounter(&after);
            const double ms = (after.QuadPart - before.QuadPart) * 1000.0 / frequency.QuadPart;
            // Only the writer thread stores here, so the separate load and store cannot lose a
            // larger value. The test thread reads the maximum after the join.
            if (ms > longestCallMs.load()) longestCallMs.store(ms);
        }
        finished.Set();
    });
    // Bounds that only a blocked writer breaks.
    const bool done = finished.Wait(120000);
    if (!done) {
        ADD_FAILURE() << "10 000 records against a full pipe did not finish";
        writer.detach();
        return;
    }
    writer.join();
    // The longest single call is checked apart from the total time, because one long block could
    // hide among thousands of quick calls.
    EXPECT_LT(longestCallMs.load(), 5000.0);
    EXPECT_NE(0, g_logEnable.load()) << "a full pipe must not switch logging off";
    // With "connect", 10,001 records were written, so any smaller count means at least one did not
    // arrive.
    EXPECT_LT(collector.Records().size(), static_cast<size_t>(kRecords) + 1) << "some dropped";

    collector.ResumeReading();
    bool resumed = false;
    // Each round writes a new record, since one written while the pipe is still full may itself be
    // dropped. The loop ends at the first "resumed" that arrives.
    for (int attempt = 0; attempt < 300 && !resumed; ++attempt) {
        LogWrite("QLSilenceSource", 3, "MODULE", 6, "resumed");
        resumed = collector.WaitFor([](const auto& r) { return HasMessage(r, "resumed"); }, 100);
    }
    ASSERT_TRUE(resumed);
    // With the pipe drained, nothing is dropped any more.
    for (int i = 0; i < 5; ++i) LogWriteFormat("QLSilenceSource", 4, "MODULE", 6, "after %d", i);
    ASSERT_TRUE(collector.WaitFor([](const auto& r) { return HasMessage(r, "after 4"); }));
    const auto records = collector.Records();
    const auto first = std::find_if(records.begin(), records.end(), [](const std::string& r) {
        return RecordMessage(r) == "after 0";
    });
    // If "after 0" is missing, find_if returns end(), the distance is 0 and the test stops here,
    // before first[i] would read past the records.
    ASSERT_GE(records.end() - first, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ("after " + std::to_string(i), RecordMessage(first[i]));
    }
    // Mode 0 holds during the stall too: records that the pipe could not take are not diverted to
    // the debugger output.
    EXPECT_TRUE(debugOutput.Records().empty());
}

TEST(LogPipeStall, CollectorThatGoesAwayLeavesLoggingOn) {
    LoggingOn logging;  // mode 2
    LogWrite("QLSilenceSource", 1, "MODULE", 6, "one");
    LogWrite("QLSilenceSource", 2, "MODULE", 6, "two");
    // Both records must have arrived before the collector goes away, so that the connection is
    // known to have worked.
    ASSERT_TRUE(logging.collector.WaitForCount(2));

    logging.collector.GoAway();
    LogWrite("QLSilenceSource", 3, "MODULE", 6, "three");
    LogWrite("QLSilenceSource", 4, "MODULE", 6, "four");
    EXPECT_EQ(1, g_logEnable.load());
    const auto debugged = logging.debugOutput.Records();
    // Mode 2 also sends records to the debugger output, so "three" and "four" still show there
    // after the pipe is lost; debugged[3] is the fourth record.
    ASSERT_EQ(4u, debugged.size());
    EXPECT_EQ(ExpectedRecord("four", 6, "MODULE", "QLSilenceSource", 4), MaskTime(debugged[3]));

    // The one connection is never remade, not even for a new collector.
    TestCollector newcomer;
    LogWrite("QLSilenceSource", 5, "MODULE", 6, "five");
    EXPECT_EQ(5u, logging.debugOutput.Records().size());
    EXPECT_FALSE(newcomer.WaitForCount(1, 200));
    // Checked besides the record count, because a connection that carried no record would
    // otherwise go unnoticed.
    EXPECT_EQ(0, newcomer.Connections());
}
