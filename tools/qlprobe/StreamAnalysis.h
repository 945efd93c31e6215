// What the probe concludes from the buffers it received: stamp contiguity, delivery lateness
// against the measuring clock, drift, and whether the data was all silence. Pure computation on the
// main thread, after the graph has stopped (the data tally while it runs).
#pragma once

#include "tools/qlprobe/StreamRecorder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Upper edges (ms) of the lateness histogram's buckets; the first bucket holds the early buffers
// (below 0), the last everything from the final edge up.
inline constexpr std::array<double, 9> kLatenessEdgesMs = {0, 0.25, 0.5, 1, 2, 5, 10, 20, 50};

struct LatenessStats {
    size_t count = 0;
    double p50 = 0, p99 = 0, max = 0, min = 0;  // ms
    std::array<size_t, kLatenessEdgesMs.size() + 1> histogram{};
};

struct StampCheck {
    size_t unstamped = 0;  // buffers without both times
    bool contiguous = true;
    size_t firstBreak = 0;  // index of the first buffer whose start does not follow, if any
    REFERENCE_TIME expectedStart = 0, actualStart = 0;
    REFERENCE_TIME minDuration = 0, maxDuration = 0;  // stop - start
};

// A least-squares slope in parts per million, with its standard error: the noise of the
// arrival times limits what a short run can tell.
struct Drift {
    double ppm = 0;
    double standardErrorPpm = 0;
};

struct StreamAnalysis {
    size_t streams = 1;  // how many streams the figures cover
    size_t buffers = 0;
    uint64_t bytes = 0;  // as the buffers declared them
    std::optional<BufferRecord> first, last;
    StampCheck stamps;
    size_t brokenStream = 0;         // of several streams, the first (from 0) whose stamps broke
    std::vector<double> latenessMs;  // each stamped buffer's, in arrival order
    LatenessStats lateness;
    // Each stream's first stamped buffer's lateness, apart: a host that takes a zero start time
    // for a missing one stamps that buffer from its clock on arrival, and then sees the step to
    // the second buffer short by this much. Only with a stream zero (else it is 0 by definition).
    std::vector<double> firstLatenessMs;
    LatenessStats firstLateness;
    std::optional<Drift> driftClock;    // lateness over stream time, on the measuring clock
    std::optional<Drift> driftCounter;  // arrival on the performance counter over stream time
};

// Stream position of a byte count: bytes x 10 000 000 / bytesPerSecond, truncated.
REFERENCE_TIME StreamPositionOf(uint64_t bytes, uint32_t bytesPerSecond);

// streamZero: the clock time of stream position 0 (the graph's start time). Without one (no
// graph clock), the first buffer's arrival defines it, so that buffer counts as on time.
StreamAnalysis AnalyseStream(const std::vector<BufferRecord>& records,
                             std::optional<REFERENCE_TIME> streamZero, int64_t counterFrequency,
                             uint32_t bytesPerSecond);

// Several streams' analyses as one: counts summed, stamps contiguous only when every stream's
// are (the first break kept, with its stream), durations and lateness over every buffer; the
// first and last buffer and the drift are the first stream's.
StreamAnalysis CombineStreams(const std::vector<StreamAnalysis>& streams);

// Counts the bytes of the received data and how many of them are not silence: `silence` in
// every byte (0x80 for unsigned 8-bit PCM, 0 for the other kinds).
struct DataTally {
    uint8_t silence = 0;
    uint64_t bytes = 0;
    uint64_t notSilentBytes = 0;
    void Add(const uint8_t* data, size_t size);
    void Add(const DataTally& other) {
        bytes += other.bytes;
        notSilentBytes += other.notSilentBytes;
    }
};
