/*
 * Measures how late timed wakes and buffers come and the CPU time they take. Each timed run
 * collects lateness per thread or graph, pools it only after the joins or stops, and hands it to
 * Summarise with the process's CPU difference; a run without samples gives no figures. The floor
 * measures against the performance counter, the filter run against each graph's clock inside the
 * grabber callback. The held variants reuse the same graphs and the same kind of wait, but report
 * no figures and last as long as their object.
 */
#include "bench/PacingBench.h"

#include "bench/BenchGraph.h"
#include "bench/BenchStats.h"
#include "util/win/ComPtr.h"
#include "baseclasses/DeadlineWait.h"
#include "baseclasses/MediaThreadPriority.h"

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr double kPeriodMs = 10;
constexpr REFERENCE_TIME kStartLead = 2000000;  // 200 ms, as the probe gives

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME& t) {
        // FILETIME counts 100-ns units in two 32-bit halves, so the joined value is divided by 1e7
        // to give seconds.
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

// Both callers return before this when there are no samples, which also keeps a stream count of
// zero out of the division. For example, 0.6 s of CPU over 2 streams and 3 s gives 10 % of a core
// per stream.
PacingFigures Summarise(const std::vector<double>& lateMs, double cpuSeconds, size_t streams,
                        double seconds) {
    PacingFigures figures;
    figures.samples = lateMs.size();
    figures.p50Ms = Percentile(lateMs, 0.50);
    figures.p99Ms = Percentile(lateMs, 0.99);
    figures.maxMs = Percentile(lateMs, 1.0);
    figures.minMs = Percentile(lateMs, 0.0);
    figures.cpuPercentPerStream = cpuSeconds / static_cast<double>(streams) / seconds * 100.0;
    return figures;
}

// One floor thread: wakes at each 10-ms deadline from `first` for `seconds`.
void FloorThread(int64_t first, double seconds, std::vector<double>* lateMs) {
    // At the priority a stream's thread runs at, so that both are compared on the same terms.
    CMediaThreadPriority priority;
    CDeadlineWait wait;
    const double periodNs = kPeriodMs * 1e6;
    const size_t wakes = static_cast<size_t>(seconds * 1000 / kPeriodMs);
    // Whole counter ticks per period: at 10 MHz a tick is 100 ns, so 10 ms is 100000 ticks.
    const int64_t periodTicks = static_cast<int64_t>(periodNs / CounterToNs(1));
    lateMs->reserve(wakes);
    for (size_t k = 0; k < wakes; ++k) {
        // Each deadline is counted from the common start, not from the last wake, so one late wake
        // does not shift the later ones. A deadline already past is recorded without waiting.
        const int64_t deadline = first + static_cast<int64_t>(k) * periodTicks;
        for (int64_t now = CounterNow(); now < deadline; now = CounterNow()) {
            // The wait takes 100-ns units; the 1 added makes up for the fraction the cast drops.
            // The loop reads the counter again after each wait, so a wait that returns early is
            // simply repeated.
            wait.WaitFor(static_cast<REFERENCE_TIME>(CounterToNs(deadline - now) / 100 + 1),
                         wait.Epoch());
        }
        lateMs->push_back(CounterToNs(CounterNow() - deadline) / 1e6);
    }
}

// Records, for each buffer, how late it reached the grabber against the graph clock.
class LatenessCallback final : public BenchGrabberCallback {
public:
    explicit LatenessCallback(IReferenceClock* clock) : m_clock(clock) {}
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        REFERENCE_TIME now = 0, start = 0, stop = 0;
        // The clock is read before the lock is taken, so time spent waiting for the mutex does not
        // count as lateness.
        m_clock->GetTime(&now);
        if (FAILED(sample->GetTime(&start, &stop))) return S_OK;
        std::lock_guard lock(m_mutex);
        // Sample times are relative to the start given to Run, and 10000 units make 1 ms. A buffer
        // stamped 100000 that arrives 103000 units after m_start is 0.3 ms late.
        m_lateMs.push_back(static_cast<double>(now - m_start - start) / 10000.0);
        return S_OK;
    }
    std::vector<double> Take() {
        std::lock_guard lock(m_mutex);
        return std::move(m_lateMs);
    }
    void SetStart(REFERENCE_TIME start) { m_start = start; }

private:
    IReferenceClock* const m_clock;  // not counted: the graph holds the filter
    REFERENCE_TIME m_start = 0;      // written before the graph runs
    std::mutex m_mutex;
    std::vector<double> m_lateMs;  // guarded by m_mutex
};

// One filter into a Sample Grabber, on the filter's clock. The callback is declared first so
// that it outlives the grabber, which releases it only when it goes.
struct PacedStream {
    std::unique_ptr<LatenessCallback> callback;
    GrabberGraph graph;

    bool Build() {
        ComPtr<IBaseFilter> source = CreateSilenceFilter();
        if (!source) return false;
        callback = std::make_unique<LatenessCallback>(Query<IReferenceClock>(source.Get()).Get());
        return graph.Build(source.Get(), callback.get());
    }
    bool Start() const {
        if (FAILED(graph.control->Pause())) return false;
        REFERENCE_TIME now = 0;
        graph.clock->GetTime(&now);
        // The callback and Run must get the same start time, or every lateness would be off by the
        // difference.
        callback->SetStart(now + kStartLead);
        return SUCCEEDED(graph.graphFilter->Run(now + kStartLead));
    }
};

}  // namespace

std::optional<PacingFigures> MeasurePacingFloor(size_t threads, double seconds) {
    // Sized once before the threads start, so the pointer each thread gets to its own vector stays
    // valid and no lock is needed.
    std::vector<std::vector<double>> lateness(threads);
    std::vector<std::thread> workers;
    const double cpuBefore = ProcessCpuSeconds();
    // Far enough ahead for every thread to be up and waiting for its first deadline.
    const int64_t first = CounterNow() + static_cast<int64_t>(100e6 / CounterToNs(1));
    for (size_t i = 0; i < threads; ++i) {
        workers.emplace_back(FloorThread, first, seconds, &lateness[i]);
    }
    for (std::thread& worker : workers) worker.join();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    std::vector<double> all;
    for (const auto& one : lateness) all.insert(all.end(), one.begin(), one.end());
    if (all.empty()) return std::nullopt;
    return Summarise(all, cpu, threads, seconds);
}

std::optional<PacingFigures> MeasureFilterPacing(size_t streams, double seconds) {
    std::vector<PacedStream> graphs(streams);
    for (PacedStream& stream : graphs) {
        if (!stream.Build()) return std::nullopt;
    }
    const double cpuBefore = ProcessCpuSeconds();
    const int64_t from = CounterNow();
    bool started = true;
    // Start stands before && so that it runs for every stream even after one has failed; the
    // failure is reported only once the graphs have been stopped.
    for (PacedStream& stream : graphs) started = stream.Start() && started;
    ::Sleep(static_cast<DWORD>(seconds * 1000));
    for (PacedStream& stream : graphs) stream.graph.control->Stop();
    // The real elapsed time, including the starts, the lead and the stops, is what the CPU time
    // was spent over, so the share is taken of this and not of the requested seconds.
    const double wallSeconds = CounterToNs(CounterNow() - from) / 1e9;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    if (!started) return std::nullopt;
    std::vector<double> all;
    for (PacedStream& stream : graphs) {
        const std::vector<double> one = stream.callback->Take();
        all.insert(all.end(), one.begin(), one.end());
    }
    if (all.empty()) return std::nullopt;
    return Summarise(all, cpu, streams, wallSeconds);
}

namespace {

class HeldStreams final : public HeldPacing {
public:
    explicit HeldStreams(size_t streams) : m_graphs(streams) {}
    ~HeldStreams() override {
        for (PacedStream& stream : m_graphs) {
            // A build that failed early leaves the later graphs without a control interface.
            if (stream.graph.control) stream.graph.control->Stop();
        }
    }
    bool Start() {
        for (PacedStream& stream : m_graphs) {
            if (!stream.Build()) return false;
        }
        bool started = true;
        for (const PacedStream& stream : m_graphs) started = stream.Start() && started;
        return started;
    }

private:
    std::vector<PacedStream> m_graphs;
};

// Each thread wakes at every 10-ms deadline from the start until the stop, which wakes its wait.
class HeldFloor final : public HeldPacing {
public:
    explicit HeldFloor(size_t threads) {
        const int64_t first = CounterNow();
        const auto period = static_cast<int64_t>(kPeriodMs * 1e6 / CounterToNs(1));
        // Every wait exists before the first thread starts, and each thread keeps a plain pointer
        // to its own, which stays valid until the destructor has joined the threads.
        for (size_t i = 0; i < threads; ++i) m_waits.push_back(std::make_unique<CDeadlineWait>());
        for (const std::unique_ptr<CDeadlineWait>& wait : m_waits) {
            m_threads.emplace_back(
                [this, first, period, w = wait.get()] { Run(*w, first, period); });
        }
    }
    ~HeldFloor() override {
        // The flag must be set before the wakes: a thread woken first could find it still clear
        // and go back to waiting.
        m_stop.store(true);
        for (const std::unique_ptr<CDeadlineWait>& wait : m_waits) wait->Wake();
        for (std::thread& thread : m_threads) thread.join();
    }
    HeldFloor(const HeldFloor&) = delete;
    HeldFloor& operator=(const HeldFloor&) = delete;

private:
    void Run(CDeadlineWait& wait, int64_t first, int64_t period) const {
        CMediaThreadPriority priority;
        for (int64_t deadline = first + period; !m_stop.load(); deadline += period) {
            for (;;) {
                // The epoch is taken before the stop flag is checked, so a stop and Wake that
                // arrive after the check find the wait still holding the older epoch.
                const uint32_t epoch = wait.Epoch();
                if (m_stop.load()) return;
                const int64_t now = CounterNow();
                if (now >= deadline) break;
                wait.WaitFor(static_cast<REFERENCE_TIME>(CounterToNs(deadline - now) / 100 + 1),
                             epoch);
            }
        }
    }

    std::atomic<bool> m_stop{false};
    std::vector<std::unique_ptr<CDeadlineWait>> m_waits;  // made before the threads, gone after
    std::vector<std::thread> m_threads;
};

}  // namespace

std::unique_ptr<HeldPacing> StartHeldFilterStreams(size_t streams) {
    auto held = std::make_unique<HeldStreams>(streams);
    // On failure the destructor of the held object stops whatever graphs were already started.
    if (!held->Start()) return nullptr;
    return held;
}

std::unique_ptr<HeldPacing> StartHeldFloor(size_t threads) {
    return std::make_unique<HeldFloor>(threads);
}
