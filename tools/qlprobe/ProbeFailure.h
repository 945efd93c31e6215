// The step a probe run failed at, as a fact: the graph and the session name the step, the report
// words it (ProbeReport.cpp). Some steps take their details from the options (the device's name,
// the file's path) or from what the registry said about the filter's class.
#pragma once

#include "tools/qlprobe/ServerRegistration.h"

#include <windows.h>

#include <cstddef>
#include <optional>

enum class ProbeStep {
    // Making the source filter.
    CreateByClass,  // CoCreateInstance of the class identifier; see ProbeFailure::registration
    CreateDeviceEnumerator,
    ListCaptureDevices,
    FindCaptureDevice,
    BindCaptureDevice,
    LoadSavedFilter,
    SaveFilter,
    ShowPropertyPage,
    // The rest of the graph.
    CreateGraph,
    QueryGraphControls,
    CreateGrabber,
    CreateRenderer,
    AddSource,
    AddGrabber,
    AddRenderer,
    // What is asked of the pin before it connects.
    QueryStreamConfig,
    CountCapabilities,
    ReadCapability,
    SetFormat,
    FindRequestedFormat,
    QueryPrivateInterface,
    SetFrames,
    ReadPinFormat,
    PinFormatNotWave,
    SizeBuffers,
    QueryBufferNegotiation,
    SuggestBufferLength,
    // Connecting.
    QueryGrabber,
    SetGrabberCallback,
    CreateCaptureBuilder,
    HandGraphToBuilder,
    RenderCapturePin,
    FindPins,
    ConnectSourceToGrabber,
    ConnectGrabberToRenderer,
    // The clock.
    LetGraphChooseClock,
    RunWithoutClock,
    QueryFilterClock,
    QueryRendererClock,
    CreateSystemClock,
    SetGraphClock,
    // Running.
    PauseGraph,
    ReadGraphClock,
    RunGraph,
    StreamError,
    StreamUserAbort,
    StreamComplete,
    StopGraph,
    // The session's own.
    CreateWavFile,
    ReceiveBuffers,  // no buffer reached a Sample Grabber
};

struct ProbeFailure {
    ProbeStep step = ProbeStep::CreateGraph;
    HRESULT result = E_FAIL;
    // CreateByClass: the class's registration, read when the creation failed.
    std::optional<ServerRegistration> registration;
    // The stream whose graph failed (from 0), when the step is a graph's.
    std::optional<size_t> stream;
};
