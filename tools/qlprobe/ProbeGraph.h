// The graph the probe runs: the QL Silence Filter, created through COM by its class identifier
// or bound from its audio capture device moniker, into a Sample Grabber in callback mode into a
// renderer, connected pin to pin or by the capture graph builder, with the clock the options ask
// for. Built, run and stopped on the probe's main thread; the graph's threads call the recorder.
// It returns what it did as facts (GraphFacts, ProbeFailure); the report words them.
#pragma once

#include "util/win/ComPtr.h"
#include "tools/qlprobe/FilterSettings.h"
#include "tools/qlprobe/MediaTypeFacts.h"
#include "tools/qlprobe/ProbeFailure.h"
#include "tools/qlprobe/ProbeOptions.h"
#include "tools/qlprobe/StreamRecorder.h"

#include <windows.h>
#include <dshow.h>
#include <mmreg.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

// How the source filter was made (the options say which device or file).
enum class SourceMade { Not, ByClass, FromDevice, FromFile };
// Whose clock the graph ended with.
enum class ClockOwner { None, Filter, Renderer, System, GraphOwn };

// The capability taken for --format: its place among the pin's capabilities, and its format.
struct ChosenCapability {
    int index = 0;
    int count = 0;
    AudioFormat format;
};

// The buffer length asked through IAMBufferNegotiation for --buffer-ms.
struct BufferRequest {
    uint32_t ms = 0;
    uint64_t bytes = 0;
};

// What a graph did, for the report; each field stays empty until its step ran.
struct GraphFacts {
    SourceMade source = SourceMade::Not;
    std::optional<std::wstring> deviceMoniker;  // FromDevice: its display name, if it gave one
    // Filters the capture graph builder added, in the graph's order; none: the class unread.
    std::vector<std::optional<CLSID>> insertedFilters;
    std::optional<ChosenCapability> capability;
    std::optional<BufferRequest> bufferAsked;
    std::optional<ULONG> savedBytes;       // --save: the bytes written
    std::optional<KeptSettings> settings;  // once connected (after the property page)
    ClockOwner clock = ClockOwner::None;   // read after Pause
    std::optional<MediaTypeFacts> connectedType;
    std::optional<ALLOCATOR_PROPERTIES> allocator;  // the grabber's input's allocator
    std::optional<REFERENCE_TIME> streamZero;       // the start given to Run, with a graph clock
};

class ProbeGraph {
public:
    // How far ahead of the clock the stream's time zero is put at Run: the lead Wine's graph
    // gives by itself, so the filters have time to get going.
    static constexpr REFERENCE_TIME kStartLead = 2000000;  // 200 ms

    explicit ProbeGraph(ProbeOptions options) : m_options(std::move(options)) {}
    ProbeGraph(const ProbeGraph&) = delete;
    ProbeGraph& operator=(const ProbeGraph&) = delete;
    ~ProbeGraph();

    // Creates the filters, asks for the format, sets the buffer size, connects and applies the
    // clock choice.
    HRESULT Build(StreamRecorder* recorder);
    // Creates the filter alone and reads each of its pin's capabilities, in order (none: not an
    // audio WAVEFORMATEX).
    HRESULT ListFormats(std::vector<std::optional<AudioFormat>>* capabilities);
    // Pauses, hands the recorder the clock to measure against, then runs with an explicit
    // start time (stream time zero), so lateness is measured against the very time the filters
    // pace to. Without a graph clock the graph's own Run is used and the filter's clock measures.
    HRESULT Start(StreamRecorder* recorder);
    // S_OK while the graph streams; the failure the graph reported otherwise. Does not wait.
    HRESULT CheckEvents();
    // Signalled while the graph has events queued for CheckEvents (null before Build).
    HANDLE EventHandle() const;
    HRESULT Stop();

    // The step that failed and its result.
    const ProbeFailure& Failure() const { return m_failure; }
    // What the graph did so far, with the connection and the clock as they are now.
    GraphFacts Facts() const;
    std::optional<REFERENCE_TIME> StreamZero() const { return m_facts.streamZero; }
    // The connected format, when it is a WAVEFORMATEX (or begins with one).
    std::optional<WAVEFORMATEX> ConnectedFormat() const;
    // The connected format's whole block; empty when it is no WAVEFORMATEX.
    std::vector<uint8_t> ConnectedFormatBlock() const;

private:
    HRESULT Fail(ProbeStep step, HRESULT hr);
    HRESULT CreateFilters();
    HRESULT CreateSource();
    HRESULT BindCaptureDevice();
    HRESULT LoadSavedFilter();
    HRESULT SaveFilter();
    HRESULT ShowPages();
    HRESULT ConfigureGrabber(StreamRecorder* recorder);
    HRESULT AskForFormat();
    HRESULT SetFrames();
    HRESULT SuggestBufferLength();
    HRESULT Connect();
    HRESULT ConnectDirect();
    HRESULT RenderCaptureStream();
    HRESULT ChooseClock();
    HRESULT RunWithStart();
    ClockOwner OwnerOf(IReferenceClock* clock) const;
    std::optional<MediaTypeFacts> ConnectionType() const;
    std::optional<ALLOCATOR_PROPERTIES> AllocatorProperties() const;
    void NoteInsertedFilters();

    const ProbeOptions m_options;
    ProbeFailure m_failure;
    GraphFacts m_facts;  // the steps' facts; the connection and the clock are read when asked

    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IMediaControl> m_control;
    ComPtr<IMediaEvent> m_events;
    ComPtr<IMediaFilter> m_graphFilter;  // the graph's own IMediaFilter: clock and explicit Run
    ComPtr<IBaseFilter> m_source;
    ComPtr<IBaseFilter> m_grabber;
    ComPtr<IBaseFilter> m_renderer;
    ComPtr<IReferenceClock> m_systemClock;  // made for --clock system only
    ComPtr<IReferenceClock> m_graphClock;   // the graph's choice, read after Pause
    ComPtr<IReferenceClock> m_measuringClock;
    bool m_running = false;
};
