// The graph the probe runs: the QL Silence Filter, created through COM by its class identifier
// or bound from its audio capture device moniker, into a Sample Grabber in callback mode into a
// renderer, connected pin to pin or by the capture graph builder, with the clock the options ask
// for. Built, run and stopped on the probe's main thread; the graph's threads call the recorder.
#pragma once

#include "util/win/ComPtr.h"
#include "tools/qlprobe/ProbeOptions.h"
#include "tools/qlprobe/StreamRecorder.h"

#include <windows.h>
#include <dshow.h>
#include <mmreg.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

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
    // Creates the filter alone and describes each of its pin's capabilities, one line each.
    HRESULT ListFormats(std::vector<std::wstring>* lines);
    // Pauses, hands the recorder the clock to measure against, then runs with an explicit
    // start time (stream time zero), so lateness is measured against the very time the filters
    // pace to. Without a graph clock the graph's own Run is used and the filter's clock measures.
    HRESULT Start(StreamRecorder* recorder);
    // S_OK while the graph streams; the failure the graph reported otherwise. Does not wait.
    HRESULT CheckEvents();
    // Signalled while the graph has events queued for CheckEvents (null before Build).
    HANDLE EventHandle() const;
    HRESULT Stop();

    // The step that failed and its result, for the report.
    const std::wstring& FailedStep() const { return m_failedStep; }
    // How the filter was created and how the graph was built, for the report.
    const std::wstring& SourceDescription() const { return m_sourceDescription; }
    std::wstring BuilderDescription() const;
    // The capability asked for through IAMStreamConfig, when --format was given.
    const std::wstring& FormatRequestDescription() const { return m_formatRequest; }
    // The buffer length asked through IAMBufferNegotiation, when --buffer-ms was given.
    const std::wstring& BufferRequestDescription() const { return m_bufferRequest; }
    // Where the filter was saved (--save), and the settings it holds once connected (after its
    // property page, with --properties).
    const std::wstring& SavedDescription() const { return m_saved; }
    const std::wstring& SettingsDescription() const { return m_settings; }
    std::wstring ClockDescription() const;
    std::wstring MeasuringClockDescription() const;
    std::optional<REFERENCE_TIME> StreamZero() const { return m_streamZero; }
    // The connected format, when it is a WAVEFORMATEX (or begins with one).
    std::optional<WAVEFORMATEX> ConnectedFormat() const;
    // The connected format's whole block; empty when it is no WAVEFORMATEX.
    std::vector<uint8_t> ConnectedFormatBlock() const;
    std::wstring MediaTypeText() const;
    std::optional<ALLOCATOR_PROPERTIES> AllocatorProperties() const;

private:
    HRESULT Fail(const std::wstring& step, HRESULT hr);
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
    std::wstring NameOf(IReferenceClock* clock) const;
    void NoteInsertedFilters();

    const ProbeOptions m_options;
    std::wstring m_failedStep;
    std::wstring m_sourceDescription;
    std::wstring m_formatRequest;
    std::wstring m_bufferRequest;
    std::wstring m_saved;
    std::wstring m_settings;
    std::wstring m_insertedFilters;  // filters the capture graph builder added, by name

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
    std::optional<REFERENCE_TIME> m_streamZero;
    bool m_running = false;
};
