// The event each logging thread's pipe writes wait on: one per thread whatever the number of its
// records, closed when the thread ends or the module is unloaded. Counted from the system's
// handle table, both with the log linked in (detach called as the module's DllMain calls it) and
// through the real DLL.
#include <gtest/gtest.h>

#include <dshow.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ids/QLSilenceSourceGuids.h"
#include "log/Log.h"
#include "log/LogDetach.h"
#include "log/LogState.h"
#include "tests/common/ProcessCounters.h"
#include "tests/common/TestFiles.h"
#include "tests/log/LogTestSupport.h"
#include "tests/log/ModuleFilter.h"
#include "util/win/ComPtr.h"

using namespace logtest;

namespace {

constexpr int kThreads = 16;
constexpr int kRecordsPerThread = 50;
// Handles this process's own helpers may make or drop meanwhile (the runtime's locks make theirs
// at their first contention). A handle left per thread, or per record, is several times more.
constexpr long kTransientHandles = 4;

long Handles() {
    return ProcessCounters::Read().handles;
}

// How far the handle count lies from `expected` once it is within kTransientHandles of it, or
// after a bound only a leak reaches (ending threads may take a moment to close what they held).
long SettledDifference(long expected) {
    long difference = Handles() - expected;
    for (int i = 0; i < 200 && std::labs(difference) > kTransientHandles; ++i) {
        Sleep(25);
        difference = Handles() - expected;
    }
    return difference;
}

// kThreads threads that each write one record, then, once `more` is set, the rest of their
// records, then wait for `end`; `ending` runs on each thread as it ends.
class LoggingThreads {
public:
    explicit LoggingThreads(void (*ending)()) {
        for (int t = 0; t < kThreads; ++t) {
            m_threads.emplace_back([this, t, ending] {
                LogWriteFormat("QLSilenceSource", 1, "MODULE", 6, "thread %d first", t);
                m_first.Release();
                m_more.Wait();
                for (int n = 1; n < kRecordsPerThread; ++n) {
                    LogWriteFormat("QLSilenceSource", 2, "MODULE", 6, "thread %d n=%d", t, n);
                }
                m_all.Release();
                m_end.Wait();
                if (ending) ending();
            });
        }
    }
    ~LoggingThreads() { End(); }
    LoggingThreads(const LoggingThreads&) = delete;
    LoggingThreads& operator=(const LoggingThreads&) = delete;

    bool FirstRecordsWritten() { return m_first.WaitAll(); }
    bool AllRecordsWritten() {
        m_more.Set();
        return m_all.WaitAll();
    }
    void End() {
        m_more.Set();
        m_end.Set();
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    // Counts kThreads releases.
    class Count {
    public:
        void Release() {
            if (++m_count == kThreads) m_done.Set();
        }
        bool WaitAll() { return m_done.Wait(60000); }

    private:
        std::atomic<int> m_count{0};
        CAMEvent m_done{true};
    };
    Count m_first, m_all;
    CAMEvent m_more{true}, m_end{true};
    std::vector<std::thread> m_threads;
};

}  // namespace

// A thread's later records make no handle of their own, and the ones a thread made are gone
// once it has ended through the thread detach; every record arrives.
TEST(LogWriteEvents, AThreadsRecordsShareOneEventThatItsDetachCloses) {
    LoggingOn logging(0);  // the pipe only
    LogWrite("QLSilenceSource", 1, "MODULE", 6, "connect");
    ASSERT_TRUE(logging.collector.WaitForCount(1));
    const long before = Handles();
    ASSERT_GE(before, 0) << "cannot read the handle table";
    {
        LoggingThreads threads(LogOnThreadDetach);
        ASSERT_TRUE(threads.FirstRecordsWritten());
        const long afterFirst = Handles();
        ASSERT_TRUE(threads.AllRecordsWritten());
        EXPECT_LE(std::labs(Handles() - afterFirst), kTransientHandles)
            << "later records kept handles";
    }
    EXPECT_LE(std::labs(SettledDifference(before)), kTransientHandles)
        << "ended threads left handles";
    EXPECT_TRUE(logging.collector.WaitForCount(1 + size_t{kThreads} * kRecordsPerThread))
        << logging.collector.Records().size() << " records arrived";
    EXPECT_NE(0, g_logEnable.load());
}

// An unload closes the events of threads that are still running: after it no handle of the log
// is left, the pipe's included.
TEST(LogWriteEvents, AnUnloadClosesTheEventsOfThreadsStillRunning) {
    LoggingOn logging(0);
    const long before = Handles();
    ASSERT_GE(before, 0) << "cannot read the handle table";
    {
        LoggingThreads threads(nullptr);  // as at an unload: no thread detach reaches the log
        ASSERT_TRUE(threads.AllRecordsWritten());
        LogOnProcessDetach(nullptr);
    }
    EXPECT_LE(std::labs(SettledDifference(before)), kTransientHandles)
        << "the log left handles after its unload";
    EXPECT_TRUE(logging.collector.WaitForCount(size_t{kThreads} * kRecordsPerThread));
}

// Through the real DLL: threads that log through the module and end leave nothing behind (the
// module hands their detach to the log).
TEST(LogWriteEvents, TheModuleClosesTheEventsOfEndedThreads) {
    LoggingOn logging(0);
    const std::wstring path = qltest::BuiltFile(QL_SILENCE_DLL_RELATIVE_PATH);
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_TRUE(module) << "cannot load the module: " << GetLastError();
    MakeAndReleaseFilter(module);  // connects; this thread's event lives until the unload
    ASSERT_TRUE(logging.collector.WaitForCount(1)) << "the filter logged nothing";
    const long loaded = Handles();
    ASSERT_GE(loaded, 0) << "cannot read the handle table";
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([module] { MakeAndReleaseFilter(module); });
        }
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_LE(std::labs(SettledDifference(loaded)), kTransientHandles)
        << "threads that logged left handles";
    EXPECT_EQ(1, logging.collector.Connections());
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(logging.collector.WaitForEndedConnections(1));
}
