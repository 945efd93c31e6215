// Which way of waiting for a deadline a process uses, as plain functions of measured lateness:
// the choice among the ways at start, from a few timed waits of each, and the watch each waiter
// keeps over its own wakes, which looks again when the way in use proves late. CDeadlineWait
// around them only times, waits and publishes; nothing here reads a clock.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

enum class WaitMechanism {
    // A wait on the epoch's address with a timeout in 100-ns units (ntdll's RtlWaitOnAddress,
    // found at run time). Never reaches the kernel's object manager, and is woken by the
    // address's wake.
    kAddress,
    // A high-resolution waitable timer waited together with the wake event (Windows 10 1803 and
    // later grant the flag; elsewhere the timer is refused and the way is not offered). The
    // documented precise wait, so the first choice wherever it proves precise.
    kHighResolutionTimer,
    // A wait on the wake event in whole milliseconds, then a spin of at most kFinalSpin on the
    // counter. Always there: the fallback.
    kCoarseAndSpin,
};

namespace waitchoice {

// The order the ways are preferred in when their timings do not differ clearly: the documented
// precise timer, then the address wait that is looked up at run time, then the fallback.
inline constexpr WaitMechanism kPreference[] = {
    WaitMechanism::kHighResolutionTimer, WaitMechanism::kAddress, WaitMechanism::kCoarseAndSpin};

// What a way's wakes showed: the lower quartile and the median of their lateness past the
// deadline, in 100-ns units. Load only ever adds lateness, so the lower quartile shows what the
// way itself can do even when most of its wakes were delayed; a way served in whole
// milliseconds cannot bring it under a few tenths of a millisecond.
struct WayTiming {
    WaitMechanism way;
    REFERENCE_TIME lowQuartile;
    REFERENCE_TIME median;
    constexpr bool operator==(const WayTiming&) const = default;
};

// Lateness figures count as different only when one is at most half the other and at least
// this much (0.1 ms) below it: a few hundredths of a millisecond either way is noise.
inline constexpr REFERENCE_TIME kClearMargin = 1000;

constexpr bool ClearlyBelow(REFERENCE_TIME a, REFERENCE_TIME b) {
    return a + kClearMargin <= b && 2 * a <= b;
}

// Lateness of a way that has not woken at all; far from overflowing in ClearlyBelow.
inline constexpr REFERENCE_TIME kNeverWoke = INT64_MAX / 4;

// `lateness` sorted in place.
constexpr WayTiming Summarize(WaitMechanism way, std::span<REFERENCE_TIME> lateness) {
    if (lateness.empty()) return {way, kNeverWoke, kNeverWoke};
    std::sort(lateness.begin(), lateness.end());
    return {way, lateness[lateness.size() / 4], lateness[lateness.size() / 2]};
}

// `ways` in the order they are preferred in. The first is kept unless a later one is clearly
// more precise: clearly lower in its lower quartile, or, where the lower quartiles do not differ
// clearly, clearly lower in its median. A busy start that delays many of one way's wakes moves
// its median but seldom its lower quartile, and a way does not win on noise.
constexpr WaitMechanism Choose(std::span<const WayTiming> ways) {
    if (ways.empty()) return WaitMechanism::kCoarseAndSpin;
    const WayTiming* best = ways.data();
    for (const WayTiming& candidate : ways.subspan(1)) {
        const bool lower = ClearlyBelow(candidate.lowQuartile, best->lowQuartile);
        const bool notHigher = !ClearlyBelow(best->lowQuartile, candidate.lowQuartile);
        if (lower || (notHigher && ClearlyBelow(candidate.median, best->median))) best = &candidate;
    }
    return best->way;
}

// A wake later than this (0.3 ms) counts as late: the precise ways wake well within it at the
// 99th percentile, a way served in whole milliseconds misses it on most wakes.
inline constexpr REFERENCE_TIME kLateWake = 3000;
// Wakes judged together: about a second of one stream's pacing.
inline constexpr size_t kWindow = 100;
// Wakes of each way in a trial.
inline constexpr size_t kTrialWakes = 24;

// The watch one waiter keeps over the wakes it makes, fed by that waiter's thread alone. Over
// each window of kWindow wakes it counts those later than kLateWake; when more than half were,
// the way in use has proven late, and it asks for a trial. In a trial every other wake is made
// the alternative way, and after kTrialWakes of each, Choose settles which to keep, the way in
// use first, so that it changes only for a way clearly more precise on the same waits.
class WakeWatch {
public:
    enum class Verdict {
        kNone,
        kLookAgain,  // the way in use proved late: a trial is wanted
        kChosen,     // a trial ended: Way() is its choice
    };

    explicit constexpr WakeWatch(WaitMechanism way) : m_way(way), m_alternative(way) {}

    // The way for the next wait.
    constexpr WaitMechanism Way() const {
        return m_trial && m_trialWakes % 2 == 1 ? m_alternative : m_way;
    }
    // The way in use: Way() outside a trial, and what a trial tries another way against.
    constexpr WaitMechanism InUse() const { return m_way; }
    constexpr bool InTrial() const { return m_trial; }

    // Outside a trial, the way in use becomes `way` (the process's, which a trial elsewhere may
    // have changed); its window starts again.
    constexpr void Follow(WaitMechanism way) {
        if (m_trial || way == m_way) return;
        m_way = way;
        ResetWindow();
    }

    constexpr void StartTrial(WaitMechanism alternative) {
        m_trial = true;
        m_alternative = alternative;
        m_trialWakes = 0;
    }

    // One wake, made the way Way() gave, `lateness` after its deadline.
    constexpr Verdict Record(REFERENCE_TIME lateness) {
        if (m_trial) return RecordTrial(lateness);
        ++m_wakes;
        if (lateness > kLateWake) ++m_late;
        if (m_wakes < kWindow) return Verdict::kNone;
        const bool provedLate = 2 * m_late > m_wakes;
        ResetWindow();
        return provedLate ? Verdict::kLookAgain : Verdict::kNone;
    }

private:
    constexpr Verdict RecordTrial(REFERENCE_TIME lateness) {
        const size_t side = m_trialWakes % 2;  // 0: the way in use, 1: the alternative
        m_trialLateness[side][m_trialWakes / 2] = lateness;
        if (++m_trialWakes < 2 * kTrialWakes) return Verdict::kNone;
        const WayTiming timings[] = {Summarize(m_way, m_trialLateness[0]),
                                     Summarize(m_alternative, m_trialLateness[1])};
        m_way = Choose(timings);
        m_trial = false;
        ResetWindow();
        return Verdict::kChosen;
    }
    constexpr void ResetWindow() {
        m_wakes = 0;
        m_late = 0;
    }

    WaitMechanism m_way;
    WaitMechanism m_alternative;
    bool m_trial = false;
    size_t m_wakes = 0;  // in this window
    size_t m_late = 0;   // of them, later than kLateWake
    size_t m_trialWakes = 0;
    std::array<std::array<REFERENCE_TIME, kTrialWakes>, 2> m_trialLateness{};
};

}  // namespace waitchoice
