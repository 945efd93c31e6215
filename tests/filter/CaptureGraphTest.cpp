// The silence filter as capture hosts use it, in Wine's runtime: the capture graph builder finds
// its pin by category and renders it, the stream configuration holds on a connected pin, and a
// buffer length asked through buffer negotiation sizes the stream.
#include "tests/filter/CopyingSink.h"
#include "tests/filter/FilterTestSupport.h"
#include "tests/common/GraphHelpers.h"
#include "tests/common/HangBound.h"
#include "baseclasses/MemAllocator.h"

#include <psapi.h>
#include <uuids.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using qltest::kHangBoundMs;
constexpr LONG kFiftyMsBytes = 9600;  // 50 ms of 48 kHz, 2 channels, 16 bits

// This process's working set, in bytes (0 when it cannot be read).
SIZE_T WorkingSetBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.WorkingSetSize;
}

class SilencePinCaptureGraph : public SilenceGraphFixture {
protected:
    template <class I>
    ComPtr<I> PinAs() {
        ComPtr<I> face;
        IPin* pin = m_created.object->OutputPin();
        EXPECT_EQ(pin->QueryInterface(__uuidof(I), face.PutVoid()), S_OK);
        return face;
    }
    HRESULT Build(bool asCaptureHost) {
        return asCaptureHost ? m_graph->BuildAsCaptureHost(m_created.filter.Get(), &m_collector)
                             : m_graph->Build(m_created.filter.Get(), &m_collector);
    }
    // Runs until `count` buffers arrived, then stops.
    void RunFor(size_t count) {
        ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
        ASSERT_TRUE(m_collector.WaitFor(count, kHangBoundMs));
        ASSERT_EQ(m_graph->Stop(), S_OK);
    }
    // Every buffer holds `bytes` zero bytes and starts where the bytes before it end.
    static void ExpectContiguousSilence(const std::vector<ReceivedSample>& samples, long bytes) {
        const REFERENCE_TIME step = bytes * REFERENCE_TIME{10000000} / 192000;
        for (size_t i = 0; i < samples.size(); ++i) {
            const ReceivedSample& s = samples[i];
            EXPECT_EQ(s.timeResult, S_OK) << i;
            EXPECT_EQ(s.start, static_cast<REFERENCE_TIME>(i) * step) << i;
            EXPECT_GT(s.stop, s.start) << i;
            EXPECT_EQ(s.length, bytes) << i;
            EXPECT_EQ(s.size, bytes) << i;
            EXPECT_TRUE(s.allZero) << i;
        }
    }
};

}  // namespace

TEST_F(SilencePinCaptureGraph, CaptureBuilderFindsThePinAndItsInterfacesByCategory) {
    ASSERT_EQ(m_graph->BuildAsCaptureHost(m_created.filter.Get(), &m_collector), S_OK);
    ICaptureGraphBuilder2* builder = m_graph->CaptureBuilder();
    IBaseFilter* filter = m_created.filter.Get();

    ComPtr<IPin> found;
    ASSERT_EQ(builder->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio,
                               FALSE, 0, found.Put()),
              S_OK);
    EXPECT_EQ(found.Get(), static_cast<IPin*>(m_created.object->OutputPin()));
    ComPtr<IPin> preview;
    EXPECT_HRESULT_FAILED(builder->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW,
                                           &MEDIATYPE_Audio, FALSE, 0, preview.Put()));
    EXPECT_FALSE(preview);

    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, filter,
                                     IID_IAMStreamConfig, config.PutVoid()),
              S_OK);
    EXPECT_EQ(config, PinAs<IAMStreamConfig>());
    ComPtr<IAMBufferNegotiation> negotiation;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, filter,
                                     IID_IAMBufferNegotiation, negotiation.PutVoid()),
              S_OK);
    EXPECT_EQ(negotiation, PinAs<IAMBufferNegotiation>());
}

TEST_F(SilencePinCaptureGraph, RenderedByCategoryItStreamsAsThroughADirectConnection) {
    ASSERT_EQ(m_graph->BuildAsCaptureHost(m_created.filter.Get(), &m_collector), S_OK);
    // Wine's builder puts a Smart Tee between the pin and the grabber, which draws its copies
    // from the pin's allocator: the stream flows only if that allocator holds two buffers.
    RunFor(20);
    ExpectContiguousSilence(m_collector.Samples(), 1920);
}

TEST_F(SilencePinCaptureGraph, FiftyMillisecondBuffersAskedThroughNegotiation) {
    struct Case {
        const char* what;
        bool asCaptureHost;
        LONG buffers;  // suggested; -1: no preference
        LONG granted;  // buffers the allocator holds
    } cases[] = {
        {"direct: one buffer", false, -1, 1},
        {"direct: three buffers", false, 3, 3},
        {"capture host: the tee's allocator needs two", true, -1, 2},
        {"capture host: one is not enough", true, 1, 2},
        {"capture host: three buffers", true, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_graph = std::make_unique<TestGraph>();
        m_collector.Clear();
        m_created = CreateSilenceFilter();
        ASSERT_TRUE(m_created.filter);
        const ComPtr<IAMBufferNegotiation> negotiation = PinAs<IAMBufferNegotiation>();
        const ALLOCATOR_PROPERTIES fiftyMs{c.buffers, kFiftyMsBytes, -1, -1};
        ASSERT_EQ(negotiation->SuggestAllocatorProperties(&fiftyMs), S_OK);
        ASSERT_EQ(Build(c.asCaptureHost), S_OK);

        ALLOCATOR_PROPERTIES granted{};
        ASSERT_EQ(negotiation->GetAllocatorProperties(&granted), S_OK);
        EXPECT_EQ(granted.cbBuffer, kFiftyMsBytes);
        EXPECT_EQ(granted.cBuffers, c.granted);
        EXPECT_EQ(negotiation->SuggestAllocatorProperties(&fiftyMs), VFW_E_ALREADY_CONNECTED);

        RunFor(6);
        ExpectContiguousSilence(m_collector.Samples(), kFiftyMsBytes);
    }
}

TEST_F(SilencePinCaptureGraph, ConnectedPinKeepsItsFormatAndNegotiatesAgainOnceDisconnected) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    IPin* pin = m_graph->SourcePin();
    const ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>();
    AM_MEDIA_TYPE connection{};
    ASSERT_EQ(pin->ConnectionMediaType(&connection), S_OK);
    const CMediaType connected(connection);
    FreeMediaType(connection);

    CMediaType otherRate = connected;
    reinterpret_cast<WAVEFORMATEX*>(otherRate.pbFormat)->nSamplesPerSec = 44100;
    CMediaType same = connected;
    struct Case {
        const char* what;
        bool running;
        AM_MEDIA_TYPE* type;
        HRESULT expected;
    } cases[] = {
        {"the same type", false, &same, S_OK},
        {"the default", false, nullptr, S_OK},
        {"another rate", false, &otherRate, VFW_E_INVALIDMEDIATYPE},
        {"the same type while running", true, &same, S_OK},
        {"another rate while running", true, &otherRate, VFW_E_INVALIDMEDIATYPE},
    };
    const ComPtr<IPin> peer = FindFirstPin(m_graph->Grabber(), PINDIR_INPUT);
    for (const Case& c : cases) {
        if (c.running) {
            ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
        }
        EXPECT_EQ(config->SetFormat(c.type), c.expected) << c.what;
        // No reconnection, no change: the same peer and the same type.
        ComPtr<IPin> now;
        ASSERT_EQ(pin->ConnectedTo(now.Put()), S_OK) << c.what;
        EXPECT_EQ(now, peer) << c.what;
        MediaTypePtr current;
        ASSERT_EQ(config->GetFormat(current.Put()), S_OK) << c.what;
        EXPECT_TRUE(CMediaType(*current) == connected) << c.what;
    }
    ASSERT_EQ(m_graph->Stop(), S_OK);

    const ComPtr<IAMBufferNegotiation> negotiation = PinAs<IAMBufferNegotiation>();
    ASSERT_EQ(m_graph->Graph()->Disconnect(peer.Get()), S_OK);
    ASSERT_EQ(m_graph->Graph()->Disconnect(pin), S_OK);
    ALLOCATOR_PROPERTIES granted{};
    EXPECT_EQ(negotiation->GetAllocatorProperties(&granted), VFW_E_NOT_CONNECTED);
    const ALLOCATOR_PROPERTIES fiftyMs{-1, kFiftyMsBytes, -1, -1};
    EXPECT_EQ(negotiation->SuggestAllocatorProperties(&fiftyMs), S_OK);
    ASSERT_EQ(m_graph->Graph()->ConnectDirect(pin, peer.Get(), nullptr), S_OK);
    ASSERT_EQ(negotiation->GetAllocatorProperties(&granted), S_OK);
    EXPECT_EQ(granted.cbBuffer, kFiftyMsBytes);
}

// The most buffers the pin asks for, of the smallest size, through either graph: the pin's own
// allocator behind a direct connection, the tee's behind the capture graph builder. Each buffer
// costs its allocator bookkeeping whatever its size, so the count is what bounds the memory and
// the time Pause spends committing them.
TEST_F(SilencePinCaptureGraph, TheMostBuffersOfOneFrameCostLittleMemory) {
    constexpr SIZE_T kFewBytes = SIZE_T{64} << 20;  // some 9 MB expected; 32 Mi buffers took 4 GB
    for (bool asCaptureHost : {false, true}) {
        SCOPED_TRACE(asCaptureHost ? "capture host" : "direct");
        m_graph = std::make_unique<TestGraph>();
        m_created = CreateSilenceFilter();
        ASSERT_TRUE(m_created.filter);
        const ComPtr<IAMBufferNegotiation> negotiation = PinAs<IAMBufferNegotiation>();
        const ALLOCATOR_PROPERTIES most{CMemAllocator::kMaxBuffers, 4, -1, -1};
        ASSERT_EQ(negotiation->SuggestAllocatorProperties(&most), S_OK);
        ASSERT_EQ(Build(asCaptureHost), S_OK);
        ALLOCATOR_PROPERTIES granted{};
        ASSERT_EQ(negotiation->GetAllocatorProperties(&granted), S_OK);
        EXPECT_EQ(granted.cBuffers, CMemAllocator::kMaxBuffers);

        const SIZE_T before = WorkingSetBytes();
        ASSERT_NE(before, 0u);
        HangWatchdog watchdog(kHangBoundMs);
        ASSERT_HRESULT_SUCCEEDED(watchdog.Watch("Pause", [&] { return m_graph->Pause(); }));
        const SIZE_T after = WorkingSetBytes();
        EXPECT_LT(after > before ? after - before : 0, kFewBytes);
        ASSERT_EQ(watchdog.Watch("Stop", [&] { return m_graph->Stop(); }), S_OK);
    }
}

// A filter that, like a tee, takes a second buffer from the allocator it was told of before it
// lets the first go, and offers an allocator that grants one of the two buffers the pin asks
// for. The pin refuses that allocator and falls back on its own, which the filter then draws its
// copies from: with two buffers there too, the stream flows.
TEST_F(SilencePinCaptureGraph, AnAllocatorGrantingFewerBuffersThanAskedIsRefused) {
    auto* sinkObject = new CCopyingSink;
    const ComPtr<IBaseFilter> sink(static_cast<IBaseFilter*>(sinkObject));
    IGraphBuilder* graph = m_graph->Graph();
    ASSERT_EQ(graph->AddFilter(m_created.filter.Get(), L"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), L"copying sink"), S_OK);
    const ComPtr<IPin> out = FindFirstPin(m_created.filter.Get(), PINDIR_OUTPUT);
    const ComPtr<IPin> in = FindFirstPin(sink.Get(), PINDIR_INPUT);
    ASSERT_EQ(graph->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);

    CCopyingSinkPin* pin = sinkObject->Pin();
    EXPECT_NE(pin->Notified(), pin->Offered());
    ALLOCATOR_PROPERTIES granted{};
    ASSERT_EQ(PinAs<IAMBufferNegotiation>()->GetAllocatorProperties(&granted), S_OK);
    EXPECT_EQ(granted.cBuffers, 2);

    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    const ULONGLONG deadline = ::GetTickCount64() + kHangBoundMs;
    while (pin->Copied() < 5 && ::GetTickCount64() < deadline) ::Sleep(5);
    EXPECT_GE(pin->Copied(), 5);
    HangWatchdog watchdog(kHangBoundMs);
    EXPECT_EQ(watchdog.Watch("Stop", [&] { return m_graph->Stop(); }), S_OK);
}
