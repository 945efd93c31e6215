// What filling one buffer costs: the pin's own FillBuffer called directly on a sample of the
// pin's allocator, one pass of the streaming loop in a real graph with pacing out of the way,
// a bare memset of the same bytes, and the kernel wait per buffer that the pin does without.
// Runs on the benchmark's main thread (and, for the graph, the pin's streaming thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

struct FillCosts {
    std::optional<double> fillBufferNs;  // one FillBuffer call
    std::optional<double> loopPassNs;    // one buffer through the streaming loop into a grabber
    size_t loopBuffers = 0;              // buffers the loop figure is taken over
    double memsetNs = 0;                 // memset of the buffer's 1920 bytes
    // The same for 10 ms of the largest format of the table (192 kHz, 8 channels, 32 bits).
    std::optional<double> largestFillBufferNs;
    double largestMemsetNs = 0;
    uint32_t largestBytes = 0;
    // A kernel wait that returns at once (two events, the second set), which FillBuffer does not
    // make: under Wine each such wait is a round trip to the wine server, so the pin learns of
    // Run, Pause and Stop from atomics (the run gate, the stop request) and waits only for a
    // buffer's time or, paused, for the next Run.
    double eventWaitNs = 0;
};

FillCosts MeasureFillCosts();
