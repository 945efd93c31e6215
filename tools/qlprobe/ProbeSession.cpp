#include "ProbeSession.h"

#include "ProbeGraph.h"
#include "StreamRecorder.h"
#include "WavWriter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr DWORD kPollMs = 20;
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

// Takes what the streaming thread has copied out so far, tallies it and writes it to the file.
class DataDrain {
public:
    DataDrain(StreamRecorder& recorder, ProbeResult& result, WavWriter& wav)
        : m_recorder(recorder), m_result(result), m_wav(wav) {}

    void Drain(bool all) {
        std::vector<ByteChunk> chunks = m_recorder.TakeChunks(all);
        for (const ByteChunk& chunk : chunks) {
            m_result.data.Add(chunk.data(), chunk.size());
            if (m_wav.IsOpen() && SUCCEEDED(m_result.wavResult)) {
                m_result.wavResult = m_wav.Append(chunk.data(), chunk.size());
            }
        }
        m_recorder.Recycle(std::move(chunks));
    }

private:
    StreamRecorder& m_recorder;
    ProbeResult& m_result;
    WavWriter& m_wav;
};

void Describe(const ProbeGraph& graph, ProbeResult& result) {
    result.clock = graph.ClockDescription();
    result.measuringClock = graph.MeasuringClockDescription();
    result.mediaType = graph.MediaTypeText();
    result.allocator = graph.AllocatorProperties();
    result.streamZero = graph.StreamZero();
}

HRESULT OpenWav(const ProbeGraph& graph, ProbeResult& result, WavWriter& wav) {
    if (result.options.wavPath.empty()) return S_OK;
    const std::optional<WAVEFORMATEX> format = graph.ConnectedFormat();
    result.wavPath = result.options.wavPath;
    result.wavResult = format ? wav.Open(result.wavPath, *format) : VFW_E_INVALIDMEDIATYPE;
    return result.wavResult;
}

ProbeResult Failed(ProbeResult result, const std::wstring& step, HRESULT hr) {
    result.failedStep = step;
    result.failure = hr;
    return result;
}

}  // namespace

bool ProbeResult::StreamChecksPass() const {
    return analysis.buffers > 0 && data.nonZeroBytes == 0 && data.bytes == analysis.bytes &&
           analysis.stamps.contiguous && analysis.stamps.unstamped == 0;
}

double ProbeResult::StreamSeconds() const {
    return bytesPerSecond ? static_cast<double>(analysis.bytes) / bytesPerSecond : 0.0;
}

ProbeResult RunProbe(const ProbeOptions& options) {
    ProbeResult result;
    result.options = options;
    const uint32_t bytesPerBuffer = options.frames.value_or(480) * 4;
    const double buffersPerSecond = static_cast<double>(kDefaultBytesPerSecond) / bytesPerBuffer;
    // Declared first so that it outlives the graph, which holds it as its callback. Room for
    // the expected records up to about half an hour; longer runs grow the list as they go.
    const double expected = std::min(options.seconds * buffersPerSecond * 1.5, 200000.0);
    StreamRecorder recorder(static_cast<size_t>(expected) + 64);
    WavWriter wav;
    DataDrain drain(recorder, result, wav);
    ProbeGraph graph(options);

    HRESULT hr = graph.Build(&recorder);
    if (FAILED(hr)) return Failed(std::move(result), graph.FailedStep(), hr);
    if (FAILED(hr = OpenWav(graph, result, wav))) {
        return Failed(std::move(result), L"create the WAV file " + options.wavPath, hr);
    }
    if (const std::optional<WAVEFORMATEX> format = graph.ConnectedFormat()) {
        result.bytesPerSecond = format->nAvgBytesPerSec;
    }

    const CpuTimes cpuBefore = ProcessCpu();
    const int64_t frequency = CounterFrequency();
    const int64_t started = CounterNow();
    hr = graph.Start(&recorder);
    const int64_t deadline =
        started + static_cast<int64_t>(std::llround(options.seconds * frequency));
    while (SUCCEEDED(hr) && CounterNow() < deadline) {
        ::Sleep(kPollMs);
        hr = graph.CheckEvents();
        drain.Drain(false);
    }
    const HRESULT stopped = graph.Stop();
    if (SUCCEEDED(hr)) hr = stopped;
    result.wallSeconds = static_cast<double>(CounterNow() - started) / frequency;
    const CpuTimes cpuAfter = ProcessCpu();
    result.cpuUserSeconds = cpuAfter.user - cpuBefore.user;
    result.cpuKernelSeconds = cpuAfter.kernel - cpuBefore.kernel;

    drain.Drain(true);
    if (wav.IsOpen()) {
        const HRESULT closed = wav.Close();
        if (SUCCEEDED(result.wavResult)) result.wavResult = closed;
    }
    result.wavDataBytes = wav.DataBytes();
    result.wavTruncated = wav.Truncated();

    Describe(graph, result);
    result.analysis =
        AnalyseStream(recorder.TakeRecords(), result.streamZero, frequency,
                      result.bytesPerSecond ? result.bytesPerSecond : kDefaultBytesPerSecond);
    if (FAILED(hr)) {
        result.failedStep = graph.FailedStep();
        result.failure = hr;
    } else if (result.analysis.buffers == 0) {
        result.failedStep = L"stream (no buffer reached the Sample Grabber)";
        result.failure = E_FAIL;
    }
    return result;
}
