// One probe run from start to end: builds the graph (or one graph per stream), runs them for the
// asked time while the main thread checks the received data and writes the WAV file, stops them,
// and gathers the figures. Runs on the probe's main thread, with COM initialised.
#pragma once

#include "tools/qlprobe/ProbeFailure.h"
#include "tools/qlprobe/ProbeGraph.h"
#include "tools/qlprobe/ProbeOptions.h"
#include "tools/qlprobe/StreamAnalysis.h"

#include <windows.h>

#include <optional>
#include <string>

struct ProbeResult {
    ProbeOptions options;
    // None when the graph was built and ran.
    std::optional<ProbeFailure> failure;

    // What the first stream's graph did (every stream is made the same way): all of it once the
    // run ended; of a graph that failed to build, how its source was made and what it asked of
    // its pin; none when the WAV file could not be created, before the run.
    std::optional<GraphFacts> graph;
    // How this process's own deadline waits choose their way at the same start, by the rule the
    // filter's DLL follows for its own (a host cannot see the DLL's choice).
    std::wstring waitChoice;
    uint32_t bytesPerSecond = 0;
    uint8_t silence = 0;  // the connected format's silence byte

    double wallSeconds = 0;  // from Run to Stop, on the performance counter
    double cpuUserSeconds = 0, cpuKernelSeconds = 0;  // the whole process, over the same span
    StreamAnalysis analysis;                          // every stream's buffers together
    DataTally data;
    size_t fewestBuffers = 0, mostBuffers = 0;  // of one stream
    size_t streamsWithoutBuffers = 0;

    std::wstring wavPath;
    uint64_t wavDataBytes = 0;
    bool wavTruncated = false;
    HRESULT wavResult = S_OK;

    bool Failed() const { return failure.has_value(); }
    // Every stream arrived and passed every check: data all silence, stamps contiguous.
    bool StreamChecksPass() const;
    // Stream time received, per stream.
    double StreamSeconds() const;
};

ProbeResult RunProbe(const ProbeOptions& options);

// The CPU seconds a process spent between two readings of its times: never negative, as the
// times a system reports may go back (a thread that ended taking its share with it).
inline double CpuSecondsSpent(double before, double after) {
    return after > before ? after - before : 0.0;
}
