// A thousand lives of a filter in a graph: create, connect, run, stop, release. Afterwards the
// process has the threads and handles it had before (less what the platform's graph manager
// leaks by itself), the module no live object, and no timer period request is left outstanding.
#include "GraphHelpers.h"
#include "ProcessCounters.h"
#include "ReliabilitySupport.h"
#include "TimerPeriod.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr int kCycles = 1000;
constexpr int kWarmUpCycles = 5;  // Wine loads and starts what it keeps on the first graphs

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
// exactly that much for each of its graphs, and nothing more.
long GraphManagerLeakPerInstance() {
    constexpr int kInstances = 20;
    const long before = ProcessCounters::Read().handles;
    for (int i = 0; i < kInstances; ++i) {
        ComPtr<IUnknown> graph;
        ::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                           graph.PutVoid());
    }
    const long leaked = ProcessCounters::Read().handles - before;
    EXPECT_EQ(leaked % kInstances, 0) << "the graph manager's own leak is not per instance";
    return leaked / kInstances;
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
    EXPECT_EQ(SettledCounters(before), before);
    EXPECT_EQ(collector.ViolationCount(), 0u);
    for (const std::string& violation : collector.Violations()) ADD_FAILURE() << violation;
}
