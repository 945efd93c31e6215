// The probe's command line: how the filter is created and the graph built, which renderer and
// clock the graph gets, the buffer size, how many streams run, how long, and where the received
// stream goes. Parsed once on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class RendererChoice { Null, DSound };
// Class: CoCreateInstance of the class identifier. Device: the audio capture device's moniker.
enum class SourceChoice { Class, Device };
// Direct: pin to pin with IGraphBuilder::ConnectDirect. Capture: ICaptureGraphBuilder2.
enum class BuilderChoice { Direct, Capture };
// Graph: whatever the graph picks by itself (IFilterGraph::SetDefaultSyncSource).
enum class ClockChoice { Graph, Filter, System, Renderer, None };

struct ProbeOptions {
    SourceChoice source = SourceChoice::Class;
    BuilderChoice builder = BuilderChoice::Direct;
    RendererChoice renderer = RendererChoice::Null;
    ClockChoice clock = ClockChoice::Graph;
    std::optional<uint32_t> frames;    // sample frames per buffer; the filter's default when unset
    std::optional<uint32_t> bufferMs;  // buffer length asked through IAMBufferNegotiation
    uint32_t streams = 1;              // filters, each in a graph of its own, run at once
    double seconds = 5.0;
    std::wstring wavPath;  // empty: no WAV file
    bool help = false;
};

struct ParsedOptions {
    ProbeOptions options;
    std::wstring error;  // empty when the command line was valid
};

inline constexpr uint32_t kMaxFramesPerBuffer = 480000;  // 10 s per buffer
inline constexpr uint32_t kMaxBufferMs = 10000;
inline constexpr uint32_t kMaxStreams = 256;
// The probe's Run puts the stream's time zero 200 ms ahead of the clock: a run shorter than that
// never receives a buffer. A second still receives about 0.8 s of stream (80 buffers of 10 ms)
// when a busy machine starts the graph late, enough for every check and figure of the report.
inline constexpr double kMinSeconds = 1.0;
inline constexpr double kMaxSeconds = 86400.0;

ParsedOptions ParseProbeOptions(int argc, const wchar_t* const* argv);
const wchar_t* ProbeUsage();
const wchar_t* RendererName(RendererChoice renderer);
const wchar_t* SourceChoiceName(SourceChoice source);
const wchar_t* BuilderChoiceName(BuilderChoice builder);
const wchar_t* ClockChoiceName(ClockChoice clock);
