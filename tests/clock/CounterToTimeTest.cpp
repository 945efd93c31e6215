#include "clock/PerfCounterClock.h"
#include "tests/common/WideArithmetic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct ConversionCase {
    LONGLONG counter;
    LONGLONG frequency;
    REFERENCE_TIME expected;
};

// counter * 1000000 / (frequency / 10), truncated, computed wide; INT64_MAX where it is wider.
// Counters and frequencies are never negative.
REFERENCE_TIME WideReference(LONGLONG counter, LONGLONG frequency) {
    const uint64_t exact = qltest::MulDivSaturated(static_cast<uint64_t>(counter), 1000000,
                                                   static_cast<uint64_t>(frequency / 10));
    return exact > INT64_MAX ? INT64_MAX : static_cast<REFERENCE_TIME>(exact);
}

}  // namespace

// The reference itself, on products whose quotient is known without it: carries across the
// 32-bit columns, quotients at and past the 64-bit limit, the largest operands.
TEST(WideReference, DividesTheFullProduct) {
    struct Case {
        uint64_t a, b, divisor, expected;
    } cases[] = {
        {3, 5, 2, 7},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xFFFFFFFE00000001u},
        {uint64_t(1) << 32, uint64_t(1) << 32, 1, UINT64_MAX},  // 2^64 does not fit
        {uint64_t(1) << 32, uint64_t(1) << 32, 2, uint64_t(1) << 63},
        {uint64_t(1) << 32, uint64_t(1) << 32, 4, uint64_t(1) << 62},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX},
        {UINT64_MAX, UINT64_MAX - 1, UINT64_MAX, UINT64_MAX - 1},
        {INT64_MAX, 1000000, 1000000, INT64_MAX},
        {INT64_MAX, 1000000, 357954, UINT64_MAX},
        {INT64_MAX, 1000000, 999983, 9223528836845002172u},
        {9223372036855, 1000000, 1000000, 9223372036855},
        {uint64_t(1) << 40, 10000000, 192000, 57266230613333},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qltest::MulDivSaturated(c.a, c.b, c.divisor), c.expected)
            << c.a << " x " << c.b << " / " << c.divisor;
    }
}

TEST(PerfCounterClockCounterToTime, MatchesTheDocumentedCases) {
    const ConversionCase cases[] = {
        {0, 10000000, 0},
        {1, 10000000, 1},
        {9223372036854, 10000000, 9223372036854},  // the last counter whose product fits
        {357954, 3579545, 1000000},
        {3579545, 3579545, 10000013},  // one second runs fast by frequency % 10 / divisor
        {7159090, 3579545, 20000027},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPerfCounterClock::CounterToTime(c.counter, c.frequency), c.expected)
            << "counter " << c.counter << " at " << c.frequency;
    }
}

TEST(PerfCounterClockCounterToTime, StaysExactPastTheProductLimit) {
    const LONGLONG counters[] = {
        9223372036855,       10000000000000, 1000000000000000, 1000000000000000000,
        3000000000000000000, INT64_MAX - 1,  INT64_MAX};
    // 10 MHz, where the time is the counter, and its neighbours, which are converted.
    for (const LONGLONG frequency :
         {10000000LL, 9999990LL, 10000010LL, 3579545LL, 24000000LL, 2992000000LL}) {
        for (const LONGLONG counter : counters) {
            EXPECT_EQ(CPerfCounterClock::CounterToTime(counter, frequency),
                      WideReference(counter, frequency))
                << "counter " << counter << " at " << frequency;
        }
    }
    // At 10 MHz the time is the counter over its whole range.
    EXPECT_EQ(CPerfCounterClock::CounterToTime(INT64_MAX, 10000000), INT64_MAX);
}

TEST(PerfCounterClockCounterToTime, AdvancesAtTheCounterRateFarPastTheLimit) {
    const LONGLONG frequency = 3579545;
    std::vector<LONGLONG> counters;
    for (LONGLONG base : {9223372036000LL, 500000000000000000LL}) {
        for (LONGLONG step = 0; step <= 3 * frequency; step += frequency / 7) {
            counters.push_back(base + step);
        }
    }
    REFERENCE_TIME previous = -1;
    for (const LONGLONG counter : counters) {
        const REFERENCE_TIME time = CPerfCounterClock::CounterToTime(counter, frequency);
        EXPECT_GE(time, previous) << "counter " << counter;
        previous = time;
    }
    // One second of counting still reads one second (fast by the divisor's rounding).
    const LONGLONG distant = 500000000000000000LL;
    const REFERENCE_TIME second = CPerfCounterClock::CounterToTime(distant + frequency, frequency) -
                                  CPerfCounterClock::CounterToTime(distant, frequency);
    EXPECT_NEAR(second, 10000013, 1);
}
