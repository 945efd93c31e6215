#include "bench/FillBench.h"

#include "bench/BenchGraph.h"
#include "bench/BenchStats.h"
#include "util/win/ComPtr.h"
#include "baseclasses/MemAllocator.h"
#include "filter/QLSilenceSource.h"
#include "filter/QLSilenceSourceOutputPin.h"
#include "format/SilenceFormat.h"
#include "baseclasses/Source.h"
#include "ids/StockFilterIds.h"
#include "util/win/UniqueHandle.h"

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

constexpr long kBufferBytes = CQLSilenceSourceOutputPin::kDefaultBufferBytes;
// The largest format of the table: 192 kHz, 8 channels, 32-bit PCM.
constexpr PcmFormat kLargest{8, 32, 192000};
constexpr long kLargestBytes = kLargest.DefaultBufferBytes();  // 61440
// Stream time zero this far in the past: every buffer is already due, so the pin never sleeps
// and the figures are the work of filling, not the pacing.
constexpr REFERENCE_TIME kLongAgo = 10LL * 3600 * 10000000;

// The filter's pin class itself; FillBuffer is protected there, and a derived class may call it.
class FillHarnessPin : public CQLSilenceSourceOutputPin {
public:
    using CQLSilenceSourceOutputPin::CQLSilenceSourceOutputPin;
    using CQLSilenceSourceOutputPin::FillBuffer;
};

// A bare source to own the harness pin (pins enter and leave their filter's pin array).
class HarnessSource : public CSource {
public:
    explicit HarnessSource(HRESULT* phr) : CSource(L"bench source", nullptr, CLSID_NULL, phr) {}
};

// A committed allocator of the kind the pin uses in a graph, and one of its samples.
struct HeldSample {
    ComPtr<IMemAllocator> allocator;
    ComPtr<IMediaSample> sample;
    ~HeldSample() {
        sample = nullptr;
        if (allocator) allocator->Decommit();
    }
};

bool GetSample(HeldSample& held, long bytes) {
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator(L"bench allocator", nullptr, &hr);
    if (FAILED(hr) || FAILED(allocator->NonDelegatingQueryInterface(IID_IMemAllocator,
                                                                    held.allocator.PutVoid()))) {
        delete allocator;
        return false;
    }
    ALLOCATOR_PROPERTIES request{1, bytes, 1, 0}, granted{};
    return SUCCEEDED(held.allocator->SetProperties(&request, &granted)) &&
           SUCCEEDED(held.allocator->Commit()) &&
           SUCCEEDED(held.allocator->GetBuffer(held.sample.Put(), nullptr, nullptr, 0));
}

// FillBuffer of the pin set to `format` (through IAMStreamConfig, as a host sets it) on a
// sample of that format's 10 ms.
std::optional<double> DirectFillBufferNs(IReferenceClock* clock, const PcmFormat& format) {
    HRESULT hr = S_OK;
    auto* source = new HarnessSource(&hr);
    ComPtr<IBaseFilter> owner(static_cast<IBaseFilter*>(source));
    auto* pin = new FillHarnessPin(&hr, source, clock);  // owned by the source from here
    HeldSample held;
    if (FAILED(hr) || !GetSample(held, static_cast<long>(format.DefaultBufferBytes()))) {
        return std::nullopt;
    }
    CMediaType type;
    if (FAILED(MakeSilenceMediaType(format, &type)) || FAILED(pin->SetFormat(&type))) {
        return std::nullopt;
    }
    pin->SetGraphClock(clock);
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    pin->Run(now - kLongAgo);
    IMediaSample* sample = held.sample.Get();
    HRESULT filled = S_OK;
    const double ns = NsPerCall([&] { filled = pin->FillBuffer(sample); }, 50000);
    if (FAILED(filled)) return std::nullopt;
    return ns;
}

// Counts the buffers that reach the grabber; lives on the caller's stack.
class CountingCallback final : public BenchGrabberCallback {
public:
    STDMETHODIMP SampleCB(double, IMediaSample*) override {
        count.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }
    std::atomic<size_t> count{0};
};

// The filter in a graph, into a Sample Grabber alone (which paces nothing), run with its stream
// time zero long past on the filter's clock: the streaming loop goes as fast as it can.
std::optional<double> LoopPassNs(size_t* buffers) {
    // Declared first, so it outlives the grabber: the grabber releases its callback only when
    // it goes.
    CountingCallback counter;
    ComPtr<IBaseFilter> source = CreateSilenceFilter();
    GrabberGraph graph;
    if (!graph.Build(source.Get(), &counter) || FAILED(graph.control->Pause())) {
        return std::nullopt;
    }
    REFERENCE_TIME now = 0;
    graph.clock->GetTime(&now);
    if (FAILED(graph.graphFilter->Run(now - kLongAgo))) {
        graph.control->Stop();
        return std::nullopt;
    }
    ::Sleep(200);  // past the start-up
    const size_t first = counter.count.load();
    const int64_t from = CounterNow();
    ::Sleep(1000);
    const size_t last = counter.count.load();
    const int64_t to = CounterNow();
    graph.control->Stop();
    *buffers = last - first;
    if (last <= first) return std::nullopt;
    return CounterToNs(to - from) / static_cast<double>(last - first);
}

double MemsetNs(long bytes, int calls) {
    std::vector<unsigned char> buffer(static_cast<size_t>(bytes), 1);
    unsigned char* data = buffer.data();
    return NsPerCall(
        [&] {
            std::memset(data, 0, static_cast<size_t>(bytes));
            KeepMemory(data);
        },
        calls);
}

// A wait on two events of which the second is set: what a per-buffer look at an event (a run
// event beside a stop event) would cost, the cost the pin's atomics save.
double EventWaitNs() {
    CAMEvent stop(true), run(true);
    run.Set();
    HANDLE waits[] = {stop.Handle(), run.Handle()};
    return NsPerCall([&] { ::WaitForMultipleObjects(2, waits, FALSE, 10000); }, 20000);
}

}  // namespace

FillCosts MeasureFillCosts() {
    FillCosts costs;
    costs.memsetNs = MemsetNs(kBufferBytes, 200000);
    costs.largestMemsetNs = MemsetNs(kLargestBytes, 20000);
    costs.largestBytes = static_cast<uint32_t>(kLargestBytes);
    costs.eventWaitNs = EventWaitNs();
    if (ComPtr<IBaseFilter> filter = CreateSilenceFilter()) {
        ComPtr<IReferenceClock> clock = Query<IReferenceClock>(filter.Get());
        if (clock) {
            costs.fillBufferNs = DirectFillBufferNs(clock.Get(), kDefaultSilenceFormat);
            costs.largestFillBufferNs = DirectFillBufferNs(clock.Get(), kLargest);
        }
    }
    costs.loopPassNs = LoopPassNs(&costs.loopBuffers);
    return costs;
}
