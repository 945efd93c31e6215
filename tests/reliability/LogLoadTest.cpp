// The log under load: eight threads write 5 000 records each to a collector that keeps reading
// the real pipe. Every record must arrive whole and alone in its own message, exactly as it was
// written, and none may be lost. The log reads its settings once per process, at the first
// record; each case runs in a process of its own.
#include "log/Log.h"
#include "log/LogContract.h"
#include "tests/reliability/LoggingSwitchedOn.h"
#include "tests/reliability/PipeCollector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWriters = 8;
constexpr DWORD kPipeBuffer = 64 * 1024;  // as the log viewer's collector makes it
constexpr int kRecordsPerWriter = 5000;
constexpr DWORD kQuietMs = 3000;
constexpr DWORD kHangMs = 60000;
constexpr const char* kFile = "tests\\reliability\\LogLoadTest.cpp";
constexpr const char* kModule = "RELIABILITY";

// A body whose length and letter tell the writer and the record apart, so that a record mixed
// with another or cut short cannot pass for a whole one.
std::string Body(int writer, int n) {
    // Never empty: the log trims the trailing blank that would otherwise end the message.
    return std::string(static_cast<size_t>(1 + (n * 131 + writer * 17) % 700), char('a' + writer));
}

std::string Message(int writer, int n) {
    char head[32];
    std::snprintf(head, sizeof(head), "load w=%d n=%04d ", writer, n);
    return head + Body(writer, n);
}

// The narrow and the wide entry points alternate; both end in the same writer. The line numbers
// are only printed, so each entry point gets one of its own to show which one wrote.
constexpr int kNarrowLine = 1001;
constexpr int kWideLine = 2002;
void WriteRecord(int writer, int n) {
    const std::string message = Message(writer, n);
    if (n % 2 == 0) {
        LogWriteFormat(kFile, kNarrowLine, kModule, LOG_LEVEL_INFO, "%s", message.c_str());
    } else {
        const std::wstring wide(message.begin(), message.end());
        LogInfoFormatW(kFile, kWideLine, kModule, L"%s", wide.c_str());
    }
}

// The record's exact bytes after its 12-character time of day.
std::string ExpectedAfterTime(DWORD threadId, int writer, int n) {
    char thread[32];
    std::snprintf(thread, sizeof(thread), ",[t:0x%lx] : ", threadId);
    const int line = n % 2 == 0 ? kNarrowLine : kWideLine;
    return thread + Message(writer, n) + " [L=6][M=" + kModule +
           "][F=LogLoadTest.cpp: " + std::to_string(line) + "]\r\n";
}

bool IsTimeOfDay(const std::string& record) {
    if (record.size() < 12) return false;
    for (size_t i = 0; i < 12; ++i) {
        const bool colon = i == 2 || i == 5 || i == 8;
        if (colon ? record[i] != ':' : (record[i] < '0' || record[i] > '9')) return false;
    }
    return true;
}

// Which record a message claims to be: writer and number, or false when it names none.
bool Identify(const std::string& record, int& writer, int& n) {
    const size_t at = record.find("] : load w=");
    return at != std::string::npos &&
           std::sscanf(record.c_str() + at, "] : load w=%d n=%d", &writer, &n) == 2 &&
           writer >= 0 && writer < kWriters && n >= 0 && n < kRecordsPerWriter;
}

struct LoadResult {
    std::vector<std::string> records;
    size_t split = 0;
    size_t expected = 0;
};

// Logging on, a collector at the pipe, and kWriters threads writing `perWriter` records each at
// once. Waits (within a bound only a hang reaches) for all of them before the collector goes.
LoadResult RunLoad(int perWriter, DWORD collectorPauseMs, std::vector<DWORD>& threadIds) {
    LoadResult result;
    LoggingSwitchedOn logging;
    EXPECT_TRUE(logging.Ok());
    PipeCollector collector(kPipeBuffer, collectorPauseMs);
    EXPECT_TRUE(collector.Listening()) << "pipe in use: " << ::GetLastError();
    if (!logging.Ok() || !collector.Listening()) return result;

    threadIds.assign(kWriters, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w, perWriter, &threadIds] {
            threadIds[w] = ::GetCurrentThreadId();
            for (int n = 0; n < perWriter; ++n) WriteRecord(w, n);
        });
    }
    for (std::thread& writer : writers) writer.join();
    result.expected = size_t(kWriters) * perWriter;
    // Whatever is still in the pipe keeps coming; a lost record is known once nothing does.
    collector.WaitForCount(result.expected, kQuietMs, kHangMs);
    result.records = collector.Messages();
    result.split = collector.SplitMessages();
    return result;
}

struct Arrival {
    size_t malformed = 0;   // messages that are not exactly one record as written
    size_t reordered = 0;   // records of one writer that came after a later one
    std::vector<int> seen;  // records seen per writer
};

// Each message must be one record, whole, exactly as its writer wrote it, and each writer's
// records must come in the order written.
Arrival Examine(const std::vector<std::string>& records, const std::vector<DWORD>& threadIds) {
    Arrival arrival;
    arrival.seen.assign(kWriters, 0);
    std::vector<int> last(kWriters, -1);
    for (const std::string& record : records) {
        int writer = -1, n = -1;
        const bool whole = IsTimeOfDay(record) && Identify(record, writer, n) &&
                           record.compare(12, std::string::npos,
                                          ExpectedAfterTime(threadIds[writer], writer, n)) == 0;
        if (!whole) {
            if (++arrival.malformed <= 5) {
                ADD_FAILURE() << "not one whole record: " << record.substr(0, 200);
            }
            continue;
        }
        if (n <= last[writer] && ++arrival.reordered <= 5) {
            ADD_FAILURE() << "writer " << writer << ": record " << n << " after " << last[writer];
        }
        last[writer] = n;
        ++arrival.seen[writer];
    }
    return arrival;
}

}  // namespace

TEST(ReliabilityLogLoad, EveryRecordOfEightBusyThreadsArrivesWholeAloneAndInOrder) {
    std::vector<DWORD> threadIds;
    const LoadResult load = RunLoad(kRecordsPerWriter, 0, threadIds);
    ASSERT_GT(load.expected, 0u);
    EXPECT_EQ(load.split, 0u);
    const Arrival arrival = Examine(load.records, threadIds);
    EXPECT_EQ(arrival.malformed, 0u);
    EXPECT_EQ(arrival.reordered, 0u);
    EXPECT_EQ(load.records.size(), load.expected) << "records were lost";
}

// A collector that keeps reading, but spends 5 ms on each record (as one that shows or stores
// them may), drains a full pipe more slowly than eight busy writers fill it: the writers must
// wait for room rather than drop their records.
TEST(ReliabilityLogLoad, NoRecordIsLostWhileASlowCollectorKeepsReading) {
    constexpr int kPerWriter = 100;
    constexpr DWORD kCollectorPauseMs = 5;
    std::vector<DWORD> threadIds;
    const LoadResult load = RunLoad(kPerWriter, kCollectorPauseMs, threadIds);
    ASSERT_GT(load.expected, 0u);
    EXPECT_EQ(load.records.size(), load.expected);
    const Arrival arrival = Examine(load.records, threadIds);
    EXPECT_EQ(arrival.malformed, 0u);
    EXPECT_EQ(arrival.reordered, 0u);
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(arrival.seen[w], kPerWriter) << "records of writer " << w << " were lost";
    }
}
