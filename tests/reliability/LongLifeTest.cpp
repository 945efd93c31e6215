// Limits that a real stream meets only after hours or days, reached through the test seams: the
// stream position just below 2^32 bytes (over six hours of sound), and the clock's counter at
// and far past the last value whose 64-bit conversion product fits (about ten days at 10 MHz).
#include "tests/common/GraphHelpers.h"
#include "clock/PerfCounterClock.h"
#include "filter/QLSilenceSourceOutputPin.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/common/WideArithmetic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// bytes x 10 000 000 / 192 000, in wide arithmetic.
REFERENCE_TIME ExactPosition(uint64_t bytes) {
    return static_cast<REFERENCE_TIME>(qltest::MulDivSaturated(bytes, 10000000u, 192000u));
}

}  // namespace

// Run without a graph clock, so that the pin paces itself from its first buffer instead of
// waiting six hours for the graph's stream time to reach the position.
TEST(ReliabilityLongLife, StampsKeepRisingAcrossFourGibibytesOfStream) {
    ComInit com;
    {
        constexpr uint64_t kWrap = uint64_t(1) << 32;
        constexpr uint32_t kBuffer = CQLSilenceSourceOutputPin::kDefaultBufferBytes;
        // Five buffers short, odd offset.
        constexpr uint64_t kFirst = kWrap - 5 * uint64_t{kBuffer} + 12;
        CheckingCollector collector;
        CreatedFilter created = CreateSilenceFilter();
        ASSERT_TRUE(created.filter);
        TestGraph graph;
        ASSERT_EQ(graph.Build(created.filter.Get(), &collector), S_OK);
        ASSERT_EQ(graph.SetClock(nullptr), S_OK);

        // Pause starts the activation (position 0) and its thread, which waits for Run.
        ASSERT_TRUE(SUCCEEDED(graph.Pause()));
        created.object->OutputPin()->SetBytesDeliveredForTesting(kFirst);
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        EXPECT_TRUE(collector.WaitFor(12, 10000));
        EXPECT_TRUE(SUCCEEDED(graph.Stop()));

        const std::vector<ReceivedSample> samples = collector.Samples();
        ASSERT_GE(samples.size(), 12u);
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].start, ExactPosition(kFirst + i * kBuffer)) << "buffer " << i;
        }
        // The sixth buffer is the first past 2^32 bytes: its stamp is past 6 h 12 min 50 s.
        EXPECT_GT(samples[5].start, ExactPosition(kWrap));
        EXPECT_EQ(collector.ViolationCount(), 0u);
        for (const std::string& violation : collector.Violations()) ADD_FAILURE() << violation;
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

namespace {

// A clock counting at a chosen frequency whose counter the test sets. Lives on the test's stack
// and has no owner: nothing may release its last reference.
class CSetCounterClock : public CPerfCounterClock {
public:
    CSetCounterClock(LONGLONG frequency, HRESULT* phr)
        : CPerfCounterClock(nullptr, phr, frequency) {}
    ~CSetCounterClock() override { StopAdviseThread(); }

    std::atomic<LONGLONG> counter{0};

protected:
    LONGLONG ReadCounter() override { return counter.load(); }
};

// counter x 1 000 000 / (frequency / 10), in wide arithmetic; past the 64-bit range the clock
// holds the largest time. Counters and frequencies are never negative.
REFERENCE_TIME ExactTime(LONGLONG counter, LONGLONG frequency) {
    const uint64_t exact = qltest::MulDivSaturated(static_cast<uint64_t>(counter), 1000000,
                                                   static_cast<uint64_t>(frequency / 10));
    return exact > INT64_MAX ? INT64_MAX : static_cast<REFERENCE_TIME>(exact);
}

constexpr LONGLONG kLastFittingCounter = 9223372036854;  // x 1 000 000 still fits in 64 bits

std::vector<LONGLONG> CountersAcrossTheLimit(LONGLONG frequency) {
    std::vector<LONGLONG> counters;
    for (LONGLONG c = kLastFittingCounter - 3 * frequency; c <= kLastFittingCounter + 3 * frequency;
         c += frequency / 4 + 1) {
        counters.push_back(c);
    }
    for (LONGLONG c : {kLastFittingCounter - 1, kLastFittingCounter, kLastFittingCounter + 1}) {
        counters.push_back(c);
    }
    for (LONGLONG c : {LONGLONG(1e15), LONGLONG(1e17), LONGLONG(1e18), LONGLONG(4e18),
                       INT64_MAX - frequency, INT64_MAX - 1, INT64_MAX}) {
        counters.push_back(c);
    }
    std::sort(counters.begin(), counters.end());
    counters.erase(std::unique(counters.begin(), counters.end()), counters.end());
    return counters;
}

}  // namespace

TEST(ReliabilityLongLife, ClockStaysExactAndMonotonicFarPastTheProductLimit) {
    for (const LONGLONG frequency : {10000000LL, 3579545LL, 24000000LL}) {
        SCOPED_TRACE("frequency " + std::to_string(frequency));
        HRESULT hr = S_OK;
        CSetCounterClock clock(frequency, &hr);
        ASSERT_EQ(hr, S_OK);
        REFERENCE_TIME previous = 0;
        for (const LONGLONG counter : CountersAcrossTheLimit(frequency)) {
            clock.counter.store(counter);
            REFERENCE_TIME now = -1;
            const HRESULT result = clock.GetTime(&now);
            const REFERENCE_TIME exact = ExactTime(counter, frequency);
            EXPECT_EQ(now, exact) << "counter " << counter;
            EXPECT_EQ(result, exact > previous ? S_OK : S_FALSE) << "counter " << counter;
            EXPECT_GE(now, previous) << "counter " << counter;
            previous = now;
        }
    }
}

// Readers on several threads while the counter walks across the limit in small steps: each
// reader's times never go back, and none is beyond the exact time of the counter reached.
TEST(ReliabilityLongLife, ClockRisesForConcurrentReadersAcrossTheLimit) {
    constexpr LONGLONG kFrequency = 3579545;
    constexpr int kReaders = 3;
    HRESULT hr = S_OK;
    CSetCounterClock clock(kFrequency, &hr);
    ASSERT_EQ(hr, S_OK);
    const LONGLONG first = kLastFittingCounter - kFrequency;
    const LONGLONG last = kLastFittingCounter + kFrequency;
    clock.counter.store(first);

    std::atomic<bool> done{false};
    std::atomic<int> backwards{0};
    std::atomic<int> beyond{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            REFERENCE_TIME previous = 0;
            while (!done.load()) {
                REFERENCE_TIME now = 0;
                clock.GetTime(&now);
                if (now < previous) ++backwards;
                if (now > ExactTime(clock.counter.load(), kFrequency)) ++beyond;
                previous = now;
            }
        });
    }
    for (LONGLONG c = first; c <= last; c += kFrequency / 5000) clock.counter.store(c);
    clock.counter.store(last);
    done.store(true);
    for (std::thread& reader : readers) reader.join();

    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(beyond.load(), 0);
    REFERENCE_TIME now = 0;
    clock.GetTime(&now);
    EXPECT_EQ(now, ExactTime(last, kFrequency));
}
