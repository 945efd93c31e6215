// How precisely buffers leave: the filter's streams in real graphs against a floor that does
// nothing but wait for the same deadlines (every 10 ms on the performance counter) the same way
// (the process's CDeadlineWait), with as many threads as there are streams. Each runs on threads
// of its own and is read on the caller's.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

struct PacingFigures {
    // Lateness in ms against each deadline: a buffer's time on its graph clock, or the floor's
    // own deadline on the counter. Negative would be early.
    double p50Ms = 0, p99Ms = 0, maxMs = 0, minMs = 0;
    size_t samples = 0;
    // The process's CPU time (user + kernel) over the run, per stream and second of run, as a
    // share of one core in %.
    double cpuPercentPerStream = 0;
};

// `threads` threads, each waking every 10 ms for `seconds`.
std::optional<PacingFigures> MeasurePacingFloor(size_t threads, double seconds);
// `streams` filters, each in a graph of its own into a Sample Grabber on the filter's clock,
// started together and run for `seconds`.
std::optional<PacingFigures> MeasureFilterPacing(size_t streams, double seconds);

// Streams or floor threads left running until the object goes, for a look at the process from
// outside (threads, memory, CPU time, wakes) while they run. Made and destroyed on one thread.
class HeldPacing {
public:
    virtual ~HeldPacing() = default;
};
// `streams` filters into Sample Grabbers, as MeasureFilterPacing builds them, started; null when
// one could not be built or started.
std::unique_ptr<HeldPacing> StartHeldFilterStreams(size_t streams);
// `threads` threads waking every 10 ms, as the floor's do, until the object goes.
std::unique_ptr<HeldPacing> StartHeldFloor(size_t threads);
