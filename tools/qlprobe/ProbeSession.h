// One probe run from start to end: builds the graph, runs it for the asked time while the main
// thread checks the received data and writes the WAV file, stops it, and gathers the figures.
// Runs on the probe's main thread, with COM initialised.
#pragma once

#include "ProbeOptions.h"
#include "StreamAnalysis.h"

#include <windows.h>

#include <optional>
#include <string>

struct ProbeResult {
    ProbeOptions options;
    // Empty when the graph was built and ran; else the step that failed and its result.
    std::wstring failedStep;
    HRESULT failure = S_OK;

    std::wstring clock, measuringClock, mediaType;
    std::optional<ALLOCATOR_PROPERTIES> allocator;
    std::optional<REFERENCE_TIME> streamZero;
    uint32_t bytesPerSecond = 0;

    double wallSeconds = 0;  // from Run to Stop, on the performance counter
    double cpuUserSeconds = 0, cpuKernelSeconds = 0;  // the whole process, over the same span
    StreamAnalysis analysis;
    DataTally data;

    std::wstring wavPath;
    uint64_t wavDataBytes = 0;
    bool wavTruncated = false;
    HRESULT wavResult = S_OK;

    bool Failed() const { return !failedStep.empty(); }
    // The stream arrived and passed every check: data all zero, stamps contiguous.
    bool StreamChecksPass() const;
    double StreamSeconds() const;
};

ProbeResult RunProbe(const ProbeOptions& options);
