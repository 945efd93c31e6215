// A thousand lives of a filter in a graph: create, connect, run, stop, release. Afterwards the
// process has the threads and handles it had before (less what the platform's graph manager
// leaks by itself, and give or take the few that the platform's own helpers hold for a while on a
// busy machine), the module no live object, and no timer period request is left outstanding.
#include "tests/common/GraphHelpers.h"
#include "tests/common/ProcessCounters.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "baseclasses/TimerPeriod.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kCycles = 1000;
constexpr int kWarmUpCycles = 5;  // Wine loads and starts what it keeps on the first graphs
// What the counts may differ by once they have had kSettleMs to come back: a helper thread of the
// platform's own, with its handles, that a busy machine has started or kept beside the test. A
// leak of one thread or handle in every hundredth life would leave ten, and one in every life a
// thousand. Counts that come back exactly end the wait at once.
constexpr long kTransientThreads = 2;
constexpr long kTransientHandles = 4;
constexpr DWORD kSettleMs = 30000;

struct CycleResult {
    bool built = false;
    bool streamed = true;
};

// Odd cycles run without a graph clock and wait for the first sample; even cycles let the graph
// choose the filter's own clock, whose first sample lies 200 ms after Run, and stop before it.
CycleResult Cycle(int index, CheckingCollector& collector) {
    CycleResult result;
    CreatedFilter created = CreateSilenceFilter();
    if (!created.filter) return result;
    TestGraph graph;
    if (graph.Build(created.filter.Get(), &collector) != S_OK) return result;
    result.built = true;
    const bool unclocked = index % 2 != 0;
    if (unclocked && graph.SetClock(nullptr) != S_OK) result.built = false;
    const size_t before = collector.Count();
    if (FAILED(graph.Run())) result.built = false;
    if (unclocked) result.streamed = collector.WaitFor(before + 1, 10000);
    if (FAILED(graph.Stop())) result.built = false;
    return result;
}

// Handles that one graph manager instance leaves behind by itself, created and released with
// nothing else done: Wine 8's filter graph keeps one event per instance. The leak test allows
// that much for each of its graphs, and nothing more. Measured over enough instances that a
// helper's few handles (kTransientHandles) cannot change the count per instance.
long GraphManagerLeakPerInstance() {
    constexpr int kInstances = 20;
    const long before = ProcessCounters::Read().handles;
    for (int i = 0; i < kInstances; ++i) {
        ComPtr<IUnknown> graph;
        ::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                           graph.PutVoid());
    }
    const long leaked = ProcessCounters::Read().handles - before;
    const long perInstance = (leaked + kInstances / 2) / kInstances;
    EXPECT_LE(std::labs(leaked - perInstance * kInstances), kTransientHandles)
        << leaked << " handles for " << kInstances
        << " instances: the graph manager's own leak is not per instance";
    return perInstance;
}

}  // namespace

TEST(ReliabilityLeaks, AThousandGraphLivesLeaveNoThreadHandleOrObject) {
    ComInit com;
    { SCOPED_TRACE("warm-up"); }  // the first trace starts a thread of Google Test's own
    CheckingCollector collector;
    for (int i = 0; i < kWarmUpCycles; ++i) ASSERT_TRUE(Cycle(i, collector).built);
    const long graphLeak = GraphManagerLeakPerInstance();
    std::printf("the graph manager alone leaks %ld handle(s) per instance\n", graphLeak);
    ProcessCounters before = ProcessCounters::Read();
    ASSERT_GE(before.threads, 0);
    ASSERT_GE(before.handles, 0);
    const LONG timerPeriods = CTimerPeriod::Outstanding();
    ASSERT_EQ(CBaseObject::ObjectsActive(), 0);

    const ULONGLONG begin = ::GetTickCount64();
    int unbuilt = 0;
    int silent = 0;
    for (int i = 0; i < kCycles; ++i) {
        const CycleResult result = Cycle(i, collector);
        if (!result.built) ++unbuilt;
        if (!result.streamed) ++silent;
    }
    const ULONGLONG elapsed = ::GetTickCount64() - begin;
    std::printf("%d cycles in %llu ms, %zu samples\n", kCycles, elapsed, collector.Count());

    EXPECT_EQ(unbuilt, 0);
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    EXPECT_EQ(CTimerPeriod::Outstanding(), timerPeriods);
    before.handles += kCycles * graphLeak;
    const ULONGLONG settleBegin = ::GetTickCount64();
    const ProcessCounters after = SettledCounters(before, kSettleMs);
    if (after != before) {
        std::printf("counts after %llu ms: %ld threads, %ld handles (expected %ld, %ld)\n",
                    ::GetTickCount64() - settleBegin, after.threads, after.handles, before.threads,
                    before.handles);
    }
    EXPECT_LE(std::labs(after.threads - before.threads), kTransientThreads)
        << after << ", expected " << before;
    EXPECT_LE(std::labs(after.handles - before.handles), kTransientHandles)
        << after << ", expected " << before;
    EXPECT_EQ(collector.ViolationCount(), 0u);
    for (const std::string& violation : collector.Violations()) ADD_FAILURE() << violation;
}
