// The choice of the way to wait, on figures alone: which way the start's timings choose, how a
// busy start's delayed wakes leave it, and when a waiter's own wakes make it look again.
#include "baseclasses/WaitChoice.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using waitchoice::Choose;
using waitchoice::kLateWake;
using waitchoice::kTrialWakes;
using waitchoice::kWindow;
using waitchoice::Summarize;
using waitchoice::WakeWatch;
using waitchoice::WayTiming;
using Verdict = WakeWatch::Verdict;

constexpr WaitMechanism kTimer = WaitMechanism::kHighResolutionTimer;
constexpr WaitMechanism kAddress = WaitMechanism::kAddress;
constexpr WaitMechanism kCoarse = WaitMechanism::kCoarseAndSpin;

struct ChoiceCase {
    const char* name;
    std::vector<WayTiming> ways;  // in order of preference: lower quartile, median (100 ns)
    WaitMechanism expected;
};

// Figures as the start's 0.5-ms waits give them (in 100-ns units of lateness).
const ChoiceCase kChoiceCases[] = {
    {"here: the timer is served in whole milliseconds",
     {{kTimer, 7280, 7430}, {kAddress, 710, 730}, {kCoarse, 6600, 7040}},
     kAddress},
    {"Windows: the timer is precise, the address wait follows the system timer",
     {{kTimer, 300, 500}, {kAddress, 6000, 9000}, {kCoarse, 8000, 10000}},
     kTimer},
    // The fault seen: a burst that delays most of the address wait's wakes lifts its median above
    // the timer's, and the lowest median chose the whole-millisecond timer.
    {"busy start: most address wakes delayed",
     {{kTimer, 7300, 7500}, {kAddress, 800, 9000}, {kCoarse, 6700, 7100}},
     kAddress},
    {"within noise: the preferred way stays",
     {{kTimer, 700, 900}, {kAddress, 650, 850}, {kCoarse, 690, 880}},
     kTimer},
    {"every wake delayed alike: nothing differs clearly",
     {{kTimer, 12000, 15000}, {kAddress, 11000, 14000}},
     kTimer},
    {"lower quartiles alike, medians clearly apart",
     {{kTimer, 700, 9000}, {kAddress, 650, 1000}},
     kAddress},
    {"a lower median does not outweigh a clearly higher lower quartile",
     {{kTimer, 500, 5000}, {kAddress, 3000, 3500}},
     kTimer},
    {"no timer (Windows 8): the fallback's spin beats a whole-millisecond address wait",
     {{kAddress, 6000, 9000}, {kCoarse, 500, 700}},
     kCoarse},
    {"a trial: the way in use first, the timer no better",
     {{kAddress, 800, 1200}, {kTimer, 7000, 7500}},
     kAddress},
    {"only the fallback", {{kCoarse, 6000, 7000}}, kCoarse},
    {"nothing timed", {}, kCoarse},
};

}  // namespace

TEST(WaitChoice, StartKeepsThePreferredWayUnlessAnotherIsClearlyMorePrecise) {
    for (const ChoiceCase& c : kChoiceCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Choose(c.ways), c.expected);
    }
}

// Load only adds lateness: delaying any fewer than three quarters of a way's wakes, by however
// much, leaves its lower quartile among the figures of the wakes that were not delayed.
TEST(WaitChoice, DelayedWakesLeaveTheLowerQuartileAlone) {
    constexpr size_t kWaits = 15;
    constexpr REFERENCE_TIME kQuietMost = 740;
    std::array<REFERENCE_TIME, kWaits> quiet{};
    for (size_t i = 0; i < kWaits; ++i) quiet[i] = 700 + static_cast<REFERENCE_TIME>(i % 5) * 10;
    for (size_t delayed = 0; delayed * 4 < kWaits * 3; ++delayed) {
        for (size_t first = 0; first < kWaits; ++first) {
            std::vector<REFERENCE_TIME> wakes(quiet.begin(), quiet.end());
            for (size_t k = 0; k < delayed; ++k) wakes[(first + k) % kWaits] += 100000;
            SCOPED_TRACE(testing::Message() << delayed << " delayed from " << first);
            EXPECT_LE(Summarize(kAddress, wakes).lowQuartile, kQuietMost);
        }
    }
}

namespace {

// Feeds `count` wakes of `lateness`; the verdicts other than kNone, with the wake they came at.
std::vector<std::pair<size_t, Verdict>> Feed(WakeWatch& watch, size_t count,
                                             REFERENCE_TIME lateness) {
    std::vector<std::pair<size_t, Verdict>> said;
    for (size_t i = 1; i <= count; ++i) {
        if (const Verdict v = watch.Record(lateness); v != Verdict::kNone) said.emplace_back(i, v);
    }
    return said;
}

}  // namespace

// A way whose wakes keep within kLateWake is never looked at again, however long it runs; one
// whose window has more than half its wakes late asks once, at the window's end.
TEST(WaitChoice, OnlyAWindowOfMostlyLateWakesLooksAgain) {
    WakeWatch precise(kAddress);
    EXPECT_TRUE(Feed(precise, 50 * kWindow, kLateWake).empty());

    WakeWatch halfLate(kAddress);
    for (int window = 0; window < 20; ++window) {
        EXPECT_TRUE(Feed(halfLate, kWindow / 2, kLateWake + 1).empty());
        EXPECT_TRUE(Feed(halfLate, kWindow / 2, 0).empty());
    }

    WakeWatch late(kTimer);
    EXPECT_TRUE(Feed(late, kWindow / 2 - 1, 0).empty());
    const auto said = Feed(late, kWindow / 2 + 1, 7000);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].first, kWindow / 2 + 1);  // the window's last wake
    EXPECT_EQ(said[0].second, Verdict::kLookAgain);
    EXPECT_EQ(late.Way(), kTimer);  // nothing changes until a trial is made
}

namespace {

struct TrialCase {
    const char* name;
    WaitMechanism inUse, alternative;
    REFERENCE_TIME inUseLateness, alternativeLateness;
    WaitMechanism expected;
};

const TrialCase kTrialCases[] = {
    {"timer in whole ms, the address wait precise", kTimer, kAddress, 7000, 800, kAddress},
    {"address precise, the timer in whole ms", kAddress, kTimer, 900, 7000, kAddress},
    {"both delayed alike by load", kAddress, kTimer, 9000, 8500, kAddress},
    {"Windows: the address wait follows the system timer", kAddress, kTimer, 6000, 300, kTimer},
};

}  // namespace

// A trial makes every other wait the other way, kTrialWakes of each, and keeps the way in use
// unless the other was clearly more precise on the same waits.
TEST(WaitChoice, TrialAlternatesAndChangesOnlyForAClearlyMorePreciseWay) {
    for (const TrialCase& c : kTrialCases) {
        SCOPED_TRACE(c.name);
        WakeWatch watch(c.inUse);
        watch.StartTrial(c.alternative);
        size_t ofAlternative = 0;
        Verdict last = Verdict::kNone;
        for (size_t i = 0; i < 2 * kTrialWakes; ++i) {
            ASSERT_EQ(last, Verdict::kNone) << "ended after " << i << " wakes";
            const bool alternative = watch.Way() == c.alternative;
            ofAlternative += alternative;
            last = watch.Record(alternative ? c.alternativeLateness : c.inUseLateness);
        }
        EXPECT_EQ(ofAlternative, kTrialWakes);
        EXPECT_EQ(last, Verdict::kChosen);
        EXPECT_FALSE(watch.InTrial());
        EXPECT_EQ(watch.Way(), c.expected);
    }
}

// Outside a trial the watch takes the process's way, and judges it on its own window; in a trial
// the process's way waits until the trial ends.
TEST(WaitChoice, FollowsTheProcessWayOutsideATrialOnly) {
    WakeWatch watch(kTimer);
    EXPECT_TRUE(Feed(watch, kWindow - 1, 7000).empty());
    watch.Follow(kAddress);
    EXPECT_EQ(watch.Way(), kAddress);
    EXPECT_TRUE(Feed(watch, kWindow - 1, 7000).empty()) << "the timer's late wakes were counted";
    EXPECT_EQ(watch.Record(7000), Verdict::kLookAgain);

    watch.StartTrial(kTimer);
    watch.Follow(kCoarse);
    EXPECT_EQ(watch.InUse(), kAddress);
    EXPECT_TRUE(watch.InTrial());
}
