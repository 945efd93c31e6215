// The probe's command line: which renderer and clock the graph gets, the frames per buffer, how
// long it runs and where the received stream goes. Parsed once on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class RendererChoice { Null, DSound };
// Graph: whatever the graph picks by itself (IFilterGraph::SetDefaultSyncSource).
enum class ClockChoice { Graph, Filter, System, Renderer, None };

struct ProbeOptions {
    RendererChoice renderer = RendererChoice::Null;
    ClockChoice clock = ClockChoice::Graph;
    std::optional<uint32_t> frames;  // sample frames per buffer; the filter's default when unset
    double seconds = 5.0;
    std::wstring wavPath;  // empty: no WAV file
    bool help = false;
};

struct ParsedOptions {
    ProbeOptions options;
    std::wstring error;  // empty when the command line was valid
};

inline constexpr uint32_t kMaxFramesPerBuffer = 480000;  // 10 s per buffer
inline constexpr double kMaxSeconds = 86400.0;

ParsedOptions ParseProbeOptions(int argc, const wchar_t* const* argv);
const wchar_t* ProbeUsage();
const wchar_t* RendererName(RendererChoice renderer);
const wchar_t* ClockChoiceName(ClockChoice clock);
