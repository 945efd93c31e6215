// The silence pin's pacing decisions as plain functions of plain values: what to do next for a
// buffer (deliver it, read the clock, wait for Run, or wait so long), given the run gate, the
// latest reading of the pacing clock and how far ahead of it the buffer lies; and which stream
// time zero a reading is measured from. The pin around them only reads, waits and calls, so how
// precisely it waits changes nothing about which buffer leaves when.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <algorithm>
#include <cstdint>

namespace silencepacing {

// The longest wait before the clock is read again, a few buffers' worth: a wrong reading costs
// no more than this.
inline constexpr REFERENCE_TIME kLongestWait = 300000;  // 30 ms

// Where the latest reading of the pacing clock came from.
enum class Reading {
    kNone,      // not read yet for this buffer (or a Run since)
    kEstimate,  // the last true reading moved on by the performance counter
    kClock,     // read from the clock just now
    kFailed,    // the clock failed to answer
};

struct Step {
    enum Kind { kDeliver, kReadClock, kWaitForRun, kWait } kind;
    REFERENCE_TIME wait;  // for kWait: how long, in 100-ns units
    constexpr bool operator==(const Step&) const = default;
};

// running: the graph runs (or an activation that never ran has been held long enough).
// ahead: how far the buffer lies ahead of the reading. heldOnFailures: how long this buffer has
// already waited on failed readings; length: the buffer's own length. A buffer leaves only on a
// true reading that shows it due, or once failed readings have held it for its own length (a
// clock that keeps failing still leaves the stream at about its rate). An estimate only ever
// shortens the way to a true reading: it saves reading the clock before the wait.
constexpr Step NextStep(bool running, Reading reading, REFERENCE_TIME ahead,
                        REFERENCE_TIME heldOnFailures, REFERENCE_TIME length) {
    if (!running) return {Step::kWaitForRun, 0};
    switch (reading) {
        case Reading::kNone:
            return {Step::kReadClock, 0};
        case Reading::kFailed: {
            const REFERENCE_TIME hold = std::min(length, kLongestWait);
            if (heldOnFailures >= hold) return {Step::kDeliver, 0};
            return {Step::kWait, hold - heldOnFailures};
        }
        case Reading::kEstimate:
            if (ahead <= 0) return {Step::kReadClock, 0};
            return {Step::kWait, std::min(ahead, kLongestWait)};
        case Reading::kClock:
            if (ahead <= 0) return {Step::kDeliver, 0};
            return {Step::kWait, std::min(ahead, kLongestWait)};
    }
    return {Step::kReadClock, 0};
}

// position - (now - zero): how far the buffer at `position` lies ahead of the clock's stream
// time; wraps instead of overflowing on an absurd reading.
constexpr REFERENCE_TIME Ahead(REFERENCE_TIME position, REFERENCE_TIME now, REFERENCE_TIME zero) {
    return static_cast<REFERENCE_TIME>(static_cast<uint64_t>(position) -
                                       (static_cast<uint64_t>(now) - static_cast<uint64_t>(zero)));
}

// The clock's time `elapsed` 100-ns units after a reading of `then`, assuming it keeps the
// performance counter's pace (it may only be behind: the true reading settles it).
constexpr REFERENCE_TIME Estimate(REFERENCE_TIME then, REFERENCE_TIME elapsed) {
    return static_cast<REFERENCE_TIME>(static_cast<uint64_t>(then) +
                                       static_cast<uint64_t>(std::max<REFERENCE_TIME>(elapsed, 0)));
}

enum class Zero {
    kRunStart,   // the start time the graph gave to Run, on its clock
    kKeep,       // the stream's own zero, kept from an earlier reading of this Run
    kNewAnchor,  // the stream's own zero, set now so that this buffer is due now
};

// The graph's start time is a time on the graph's clock, so it counts only for a graph clock
// and once a Run has brought one. Without (no graph clock, or the never-run hold has passed),
// the stream anchors its own zero, once per Run, so that a resumed stream goes on where it
// stopped rather than racing to catch up.
constexpr Zero ChooseZero(bool graphClock, uint32_t runs, bool anchored, uint32_t anchorRun) {
    if (graphClock && runs > 0) return Zero::kRunStart;
    if (anchored && anchorRun == runs) return Zero::kKeep;
    return Zero::kNewAnchor;
}

// The zero that makes the buffer at `position` due at `now`.
constexpr REFERENCE_TIME AnchorFor(REFERENCE_TIME now, REFERENCE_TIME position) {
    return static_cast<REFERENCE_TIME>(static_cast<uint64_t>(now) -
                                       static_cast<uint64_t>(position));
}

}  // namespace silencepacing
