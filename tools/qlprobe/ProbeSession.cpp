#include "tools/qlprobe/ProbeSession.h"

#include "baseclasses/DeadlineWait.h"
#include "tools/qlprobe/ProbeGraph.h"
#include "tools/qlprobe/StreamRecorder.h"
#include "util/win/UniqueHandle.h"
#include "tools/qlprobe/WavWriter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// How often the main thread takes what the streaming threads have copied out; graph events wake
// it at once.
constexpr DWORD kDrainMs = 250;
constexpr uint32_t kDefaultBytesPerSecond = 192000;

int64_t CounterNow() {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int64_t CounterFrequency() {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

double FileTimeSeconds(const FILETIME& t) {
    const ULONGLONG units = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<double>(units) / 1e7;
}

struct CpuTimes {
    double user = 0, kernel = 0;
};

CpuTimes ProcessCpu() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
    return {FileTimeSeconds(user), FileTimeSeconds(kernel)};
}

// One of the run's graphs with what it received. The recorder is declared first so that it
// outlives the graph, which holds it as its callback.
struct ProbeStream {
    ProbeStream(const ProbeOptions& options, size_t expectedBuffers)
        : recorder(expectedBuffers), graph(options) {}
    ProbeStream(const ProbeStream&) = delete;
    ProbeStream& operator=(const ProbeStream&) = delete;

    StreamRecorder recorder;
    ProbeGraph graph;
    DataTally data;
};
using ProbeStreams = std::vector<std::unique_ptr<ProbeStream>>;

// Wakes the main thread as soon as any graph has an event queued: the system's wait threads
// watch every graph's event handle (there may be more than one wait call can take) and set one
// event, so the main thread sleeps until then instead of asking each graph in turn.
class GraphEventWatch {
public:
    explicit GraphEventWatch(const ProbeStreams& streams)
        : m_any(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        for (const auto& stream : streams) {
            HANDLE events = stream->graph.EventHandle();
            HANDLE wait = nullptr;
            if (events && m_any &&
                ::RegisterWaitForSingleObject(&wait, events, &Signalled, m_any.Get(), INFINITE,
                                              WT_EXECUTEINWAITTHREAD)) {
                m_waits.push_back(wait);
            }
        }
    }
    ~GraphEventWatch() {
        // INVALID_HANDLE_VALUE: returns once no callback runs any more.
        for (HANDLE wait : m_waits) ::UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
    }
    GraphEventWatch(const GraphEventWatch&) = delete;
    GraphEventWatch& operator=(const GraphEventWatch&) = delete;

    // Until a graph has an event, or `ms` have passed.
    void Wait(DWORD ms) const {
        if (!m_any || ::WaitForSingleObject(m_any.Get(), ms) == WAIT_FAILED) ::Sleep(ms);
    }

private:
    static void CALLBACK Signalled(void* any, BOOLEAN) { ::SetEvent(static_cast<HANDLE>(any)); }

    UniqueHandle m_any;
    std::vector<HANDLE> m_waits;
};

// Takes what a streaming thread has copied out so far, tallies it and writes it to the file.
void Drain(ProbeStream& stream, WavWriter* wav, HRESULT* wavResult, bool all) {
    std::vector<ByteChunk> chunks = stream.recorder.TakeChunks(all);
    for (const ByteChunk& chunk : chunks) {
        stream.data.Add(chunk.data(), chunk.size());
        if (wav && wav->IsOpen() && SUCCEEDED(*wavResult)) {
            *wavResult = wav->Append(chunk.data(), chunk.size());
        }
    }
    stream.recorder.Recycle(std::move(chunks));
}

// Of a graph that failed to build, the report shows how its source was made, how it was
// connected and the format it asked for; the rest of what it did is not shown.
GraphFacts BuildFailureFacts(const GraphFacts& facts) {
    GraphFacts shown;
    shown.source = facts.source;
    shown.deviceMoniker = facts.deviceMoniker;
    shown.insertedFilters = facts.insertedFilters;
    shown.capability = facts.capability;
    return shown;
}

HRESULT OpenWav(const ProbeGraph& graph, ProbeResult& result, WavWriter& wav) {
    if (result.options.wavPath.empty()) return S_OK;
    const std::vector<uint8_t> block = graph.ConnectedFormatBlock();
    result.wavPath = result.options.wavPath;
    result.wavResult = block.empty() ? VFW_E_INVALIDMEDIATYPE
                                     : wav.Open(result.wavPath, block.data(), block.size());
    return result.wavResult;
}

// The failed step of the stream's graph, and which stream it was.
ProbeFailure FailureOf(const ProbeStreams& streams, size_t index, HRESULT hr) {
    ProbeFailure failure = streams[index]->graph.Failure();
    failure.result = hr;
    failure.stream = index;
    return failure;
}

ProbeResult Failed(ProbeResult result, ProbeFailure failure) {
    result.failure = std::move(failure);
    return result;
}

ProbeFailure SessionFailure(ProbeStep step, HRESULT hr) {
    ProbeFailure failure;
    failure.step = step;
    failure.result = hr;
    return failure;
}

uint32_t BytesPerBuffer(const ProbeOptions& options) {
    if (options.bufferMs) return *options.bufferMs * (kDefaultBytesPerSecond / 1000);
    return options.frames.value_or(480) * 4;
}

// Room for the expected records up to about half an hour; longer runs grow the list as they go.
size_t ExpectedBuffers(const ProbeOptions& options) {
    const double buffersPerSecond =
        static_cast<double>(kDefaultBytesPerSecond) / BytesPerBuffer(options);
    return static_cast<size_t>(std::min(options.seconds * buffersPerSecond * 1.5, 200000.0)) + 64;
}

void Analyse(ProbeStreams& streams, int64_t frequency, ProbeResult& result) {
    const uint32_t bytesPerSecond =
        result.bytesPerSecond ? result.bytesPerSecond : kDefaultBytesPerSecond;
    std::vector<StreamAnalysis> analyses;
    for (size_t i = 0; i < streams.size(); ++i) {
        ProbeStream& stream = *streams[i];
        analyses.push_back(AnalyseStream(stream.recorder.TakeRecords(), stream.graph.StreamZero(),
                                         frequency, bytesPerSecond));
        const size_t buffers = analyses.back().buffers;
        result.fewestBuffers = i == 0 ? buffers : std::min(result.fewestBuffers, buffers);
        result.mostBuffers = std::max(result.mostBuffers, buffers);
        if (buffers == 0) ++result.streamsWithoutBuffers;
        result.data.Add(stream.data);
    }
    result.analysis = CombineStreams(analyses);
}

}  // namespace

bool ProbeResult::StreamChecksPass() const {
    return analysis.buffers > 0 && streamsWithoutBuffers == 0 && data.notSilentBytes == 0 &&
           data.bytes == analysis.bytes && analysis.stamps.contiguous &&
           analysis.stamps.unstamped == 0;
}

double ProbeResult::StreamSeconds() const {
    if (!bytesPerSecond || analysis.streams == 0) return 0.0;
    return static_cast<double>(analysis.bytes) / bytesPerSecond /
           static_cast<double>(analysis.streams);
}

ProbeResult RunProbe(const ProbeOptions& options) {
    ProbeResult result;
    result.options = options;
    // Before the first filter is made, so that both choices meet the same start.
    result.waitChoice = CDeadlineWait::ProcessChoiceText();
    // Declared first so that it outlives the graphs.
    WavWriter wav;
    ProbeStreams streams;
    for (uint32_t i = 0; i < options.streams; ++i) {
        streams.push_back(std::make_unique<ProbeStream>(options, ExpectedBuffers(options)));
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        ProbeStream& stream = *streams[i];
        if (HRESULT hr = stream.graph.Build(&stream.recorder); FAILED(hr)) {
            result.graph = BuildFailureFacts(stream.graph.Facts());
            return Failed(std::move(result), FailureOf(streams, i, hr));
        }
    }
    const ProbeGraph& first = streams.front()->graph;
    if (HRESULT hr = OpenWav(first, result, wav); FAILED(hr)) {
        return Failed(std::move(result), SessionFailure(ProbeStep::CreateWavFile, hr));
    }
    if (const std::optional<WAVEFORMATEX> format = first.ConnectedFormat()) {
        result.bytesPerSecond = format->nAvgBytesPerSec;
        // Unsigned 8-bit PCM is silent at 0x80; every other kind at zero bytes.
        const bool unsigned8 = format->wBitsPerSample == 8;
        result.silence = unsigned8 ? 0x80 : 0x00;
        for (const std::unique_ptr<ProbeStream>& stream : streams) {
            stream->data.silence = result.silence;
        }
    }

    const CpuTimes cpuBefore = ProcessCpu();
    const int64_t frequency = CounterFrequency();
    const int64_t started = CounterNow();
    HRESULT hr = S_OK;
    size_t failedStream = 0;
    for (size_t i = 0; i < streams.size() && SUCCEEDED(hr); ++i) {
        hr = streams[i]->graph.Start(&streams[i]->recorder);
        failedStream = i;
    }
    const int64_t deadline =
        started + static_cast<int64_t>(std::llround(options.seconds * frequency));
    {
        const GraphEventWatch watch(streams);
        for (int64_t now = CounterNow(); SUCCEEDED(hr) && now < deadline; now = CounterNow()) {
            const int64_t leftMs = (deadline - now) * 1000 / frequency + 1;
            watch.Wait(static_cast<DWORD>(std::min<int64_t>(leftMs, kDrainMs)));
            for (size_t i = 0; i < streams.size(); ++i) {
                if (SUCCEEDED(hr) && FAILED(hr = streams[i]->graph.CheckEvents())) {
                    failedStream = i;
                }
                Drain(*streams[i], i == 0 ? &wav : nullptr, &result.wavResult, false);
            }
        }
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        const HRESULT stopped = streams[i]->graph.Stop();
        if (SUCCEEDED(hr) && FAILED(stopped)) {
            hr = stopped;
            failedStream = i;
        }
    }
    result.wallSeconds = static_cast<double>(CounterNow() - started) / frequency;
    const CpuTimes cpuAfter = ProcessCpu();
    result.cpuUserSeconds = CpuSecondsSpent(cpuBefore.user, cpuAfter.user);
    result.cpuKernelSeconds = CpuSecondsSpent(cpuBefore.kernel, cpuAfter.kernel);

    for (size_t i = 0; i < streams.size(); ++i) {
        Drain(*streams[i], i == 0 ? &wav : nullptr, &result.wavResult, true);
    }
    if (wav.IsOpen()) {
        const HRESULT closed = wav.Close();
        if (SUCCEEDED(result.wavResult)) result.wavResult = closed;
    }
    result.wavDataBytes = wav.DataBytes();
    result.wavTruncated = wav.Truncated();

    result.graph = first.Facts();
    Analyse(streams, frequency, result);
    if (FAILED(hr)) {
        result.failure = FailureOf(streams, failedStream, hr);
    } else if (result.streamsWithoutBuffers > 0) {
        result.failure = SessionFailure(ProbeStep::ReceiveBuffers, E_FAIL);
    }
    return result;
}
