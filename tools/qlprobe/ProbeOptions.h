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

// The fields of an audio format a host asks for; a field left out (0) takes the first
// capability's value, as capture hosts do.
struct FormatRequest {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    bool isFloat = false;  // with bits: IEEE float rather than integer PCM
};

struct ProbeOptions {
    SourceChoice source = SourceChoice::Class;
    BuilderChoice builder = BuilderChoice::Direct;
    RendererChoice renderer = RendererChoice::Null;
    ClockChoice clock = ClockChoice::Graph;
    std::optional<uint32_t> frames;    // sample frames per buffer; the filter's default when unset
    std::optional<uint32_t> bufferMs;  // buffer length asked through IAMBufferNegotiation
    uint32_t streams = 1;              // filters, each in a graph of its own, run at once
    double seconds = 5.0;
    std::wstring wavPath;                 // empty: no WAV file
    std::optional<FormatRequest> format;  // asked through IAMStreamConfig; the default when unset
    bool listFormats = false;             // print the pin's capabilities instead of running
    std::wstring deviceName = L"QL Silence Filter";  // the capture device --source device binds
    std::wstring savePath;     // the filter saved there (OleSaveToStream) before it runs
    std::wstring loadPath;     // the filter created from there (OleLoadFromStream)
    bool properties = false;   // its property page opened before it runs
    std::wstring machinePath;  // --machine: print the machine this file is built for, and exit
    bool help = false;
};

struct ParsedOptions {
    ProbeOptions options;
    std::wstring error;  // empty when the command line was valid
};

// The most frames per buffer the filter takes in its default format: 1 GiB per buffer. Of a larger
// frame it takes fewer, and says so (E_INVALIDARG) when the probe asks.
inline constexpr uint32_t kMaxFramesPerBuffer = 268435456;
inline constexpr uint32_t kMaxBufferMs = 10000;
inline constexpr uint32_t kMaxStreams = 256;
// The probe's Run puts the stream's time zero 200 ms ahead of the clock: a run shorter than that
// never receives a buffer. A second still receives about 0.8 s of stream (80 buffers of 10 ms)
// when a busy machine starts the graph late, enough for every check and figure of the report.
inline constexpr double kMinSeconds = 1.0;
inline constexpr double kMaxSeconds = 86400.0;

ParsedOptions ParseProbeOptions(int argc, const wchar_t* const* argv);
const wchar_t* ProbeUsage();
// "RATE/CHANNELS/BITS[f]", each field optional ("44100//", "/6/24", "48000/2/32f").
std::optional<FormatRequest> ParseFormatRequest(const std::wstring& text);
std::wstring FormatRequestText(const FormatRequest& request);
const wchar_t* RendererName(RendererChoice renderer);
const wchar_t* ClockChoiceName(ClockChoice clock);
