// The format table in Wine's filter graph: every format connects and streams its own silence
// with exact stamps, SetFormat's rules on an unconnected and a connected pin, a capture host
// that picks a format by its fields, stamps past 2^32 bytes, and the frames-per-buffer control
// in a format other than the default.
#include "tests/filter/FilterTestSupport.h"
#include "tests/common/GraphHelpers.h"
#include "tests/common/HangBound.h"
#include "tests/filter/HoldingSink.h"
#include "tests/common/WideArithmetic.h"

#include <qedit.h>
#include <uuids.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

using Pin = CQLSilenceSourceOutputPin;

using qltest::kHangBoundMs;
// Stream time zero this far in the past: every buffer is due at once, nothing is paced.
constexpr REFERENCE_TIME kLongAgo = 10LL * 3600 * 10000000;

std::string Name(const PcmFormat& f) {
    return std::to_string(f.framesPerSecond) + "/" + std::to_string(f.channels) + "/" +
           std::to_string(f.bitsPerSample) + (f.isFloat ? "f" : "");
}

CMediaType TypeOf(const PcmFormat& f) {
    CMediaType mt;
    EXPECT_EQ(MakeSilenceMediaType(f, &mt), S_OK);
    return mt;
}

// bytes x 10 000 000 / bytesPerSecond, in wide arithmetic.
REFERENCE_TIME ExactPosition(uint64_t bytes, uint32_t bytesPerSecond) {
    return static_cast<REFERENCE_TIME>(qltest::MulDivSaturated(bytes, 10000000u, bytesPerSecond));
}

// The buffers hold the format's silence in `bytes` each, and each starts at the exact position
// of the bytes before it (from `first`). Buffers of the default format end 10 ms after their
// start, as they always have; those of the others where the next one starts.
void ExpectExactSilence(const std::vector<ReceivedSample>& samples, const PcmFormat& f, long bytes,
                        uint64_t first = 0) {
    const uint32_t rate = f.BytesPerSecond();
    for (size_t i = 0; i < samples.size(); ++i) {
        const ReceivedSample& s = samples[i];
        const uint64_t before = first + i * static_cast<uint64_t>(bytes);
        ASSERT_EQ(s.timeResult, S_OK) << i;
        ASSERT_EQ(s.length, bytes) << i;
        ASSERT_TRUE(s.uniform) << i;
        ASSERT_EQ(s.firstByte, f.SilenceByte()) << i;
        ASSERT_EQ(s.start, ExactPosition(before, rate)) << i;
        const REFERENCE_TIME stop =
            f == kDefaultSilenceFormat ? s.start + Pin::kBufferDuration
                                       : ExactPosition(before + static_cast<uint64_t>(bytes), rate);
        ASSERT_EQ(s.stop, stop) << i;
    }
}

class SilencePinFormats : public SilenceGraphFixture {
protected:
    Pin* OutPin() const { return m_created.object->OutputPin(); }
    template <class I>
    ComPtr<I> PinAs() {
        ComPtr<I> face;
        EXPECT_EQ(static_cast<IPin*>(OutPin())->QueryInterface(__uuidof(I), face.PutVoid()), S_OK);
        return face;
    }
    HRESULT SetFormat(const PcmFormat& f) {
        CMediaType mt = TypeOf(f);
        return PinAs<IAMStreamConfig>()->SetFormat(&mt);
    }
    CMediaType Connection() { return ConnectionTypeOf(OutPin()); }
    ComPtr<IPin> Peer() {
        ComPtr<IPin> peer;
        OutPin()->ConnectedTo(peer.Put());
        return peer;
    }
    // Runs the graph with its time zero long past on the filter's clock, so that nothing waits,
    // until `count` buffers arrived.
    void RunUnpaced(size_t count) {
        ComPtr<IReferenceClock> clock;
        ASSERT_EQ(m_created.filter.As(&clock), S_OK);
        ASSERT_EQ(m_graph->SetClock(clock.Get()), S_OK);
        ComPtr<IMediaFilter> graphFilter;
        ASSERT_EQ(ComPtr<IGraphBuilder>(m_graph->Graph()).As(&graphFilter), S_OK);
        ASSERT_HRESULT_SUCCEEDED(graphFilter->Pause());
        REFERENCE_TIME now = 0;
        ASSERT_EQ(clock->GetTime(&now), S_OK);
        ASSERT_HRESULT_SUCCEEDED(graphFilter->Run(now - kLongAgo));
        ASSERT_TRUE(m_collector.WaitFor(count, kHangBoundMs));
        ASSERT_EQ(m_graph->Stop(), S_OK);
    }
    void RunPaced(size_t count) {
        ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
        ASSERT_TRUE(m_collector.WaitFor(count, kHangBoundMs));
        ASSERT_EQ(m_graph->Stop(), S_OK);
    }
};

}  // namespace

// Half the formats are chosen through SetFormat and connected without a type; the other half
// are named by the connecting graph itself while the pin offers the whole table.
TEST_F(SilencePinFormats, EveryFormatConnectsAndStreamsItsSilenceWithExactStamps) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector, /*withRenderer=*/false), S_OK);
    const ComPtr<IPin> grabberIn = FindFirstPin(m_graph->Grabber(), PINDIR_INPUT);
    IPin* pin = OutPin();
    for (size_t i = 0; i < kSilenceFormatTable.size(); ++i) {
        const PcmFormat& f = kSilenceFormatTable[i];
        SCOPED_TRACE(Name(f));
        ASSERT_EQ(m_graph->Graph()->Disconnect(grabberIn.Get()), S_OK);
        ASSERT_EQ(m_graph->Graph()->Disconnect(pin), S_OK);
        CMediaType type = TypeOf(f);
        const bool chosen = i % 2 == 0;
        if (chosen) {
            ASSERT_EQ(SetFormat(f), S_OK);
            ASSERT_EQ(m_graph->Graph()->ConnectDirect(pin, grabberIn.Get(), nullptr), S_OK);
        } else {
            ASSERT_EQ(PinAs<IAMStreamConfig>()->SetFormat(nullptr), S_OK);
            ASSERT_EQ(m_graph->Graph()->ConnectDirect(pin, grabberIn.Get(), &type), S_OK);
        }
        ASSERT_TRUE(Connection() == type);
        EXPECT_EQ(OutPin()->BufferBytes(), f.DefaultBufferBytes());
        m_collector.Clear();
        RunUnpaced(4);
        ExpectExactSilence(m_collector.Samples(), f, static_cast<long>(f.DefaultBufferBytes()));
        if (HasFatalFailure()) return;
    }
}

TEST_F(SilencePinFormats, UnconnectedPinOffersAndAcceptsOnlyTheChosenFormat) {
    const ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>();
    const PcmFormat mono44{1, 16, 44100};
    const CMediaType chosen = TypeOf(mono44);
    const CMediaType byDefault = TypeOf(kDefaultSilenceFormat);
    struct Step {
        const char* what;
        const PcmFormat* format;  // null: SetFormat(NULL)
        const CMediaType* current;
        int offered;
        uint32_t bufferBytes;
    } steps[] = {
        {"a format of the table", &mono44, &chosen, 1, 882},
        {"null: the whole table again", nullptr, &byDefault,
         static_cast<int>(kSilenceFormatTable.size()), 1920},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        CMediaType type;
        if (s.format) type = TypeOf(*s.format);
        ASSERT_EQ(config->SetFormat(s.format ? &type : nullptr), S_OK);
        MediaTypePtr current;
        ASSERT_EQ(config->GetFormat(current.Put()), S_OK);
        EXPECT_TRUE(CMediaType(*current) == *s.current);
        CMediaType first, last, past;
        ASSERT_EQ(OutPin()->GetMediaType(0, &first), S_OK);
        EXPECT_TRUE(first == *s.current);
        EXPECT_EQ(OutPin()->GetMediaType(s.offered - 1, &last), S_OK);
        EXPECT_EQ(OutPin()->GetMediaType(s.offered, &past), VFW_S_NO_MORE_ITEMS);
        EXPECT_EQ(OutPin()->CheckMediaType(&chosen), S_OK);
        EXPECT_EQ(OutPin()->CheckMediaType(&byDefault), s.format ? E_FAIL : S_OK);
        EXPECT_EQ(OutPin()->BufferBytes(), s.bufferBytes);
    }

    // Paused, even an unconnected pin keeps its choice.
    ASSERT_HRESULT_SUCCEEDED(m_created.filter->Pause());
    CMediaType other = chosen;
    EXPECT_EQ(config->SetFormat(&other), VFW_E_NOT_STOPPED);
    EXPECT_EQ(config->SetFormat(nullptr), S_OK);  // what it offers already
    CMediaType second;
    EXPECT_EQ(OutPin()->GetMediaType(1, &second), S_OK);
    ASSERT_EQ(m_created.filter->Stop(), S_OK);
}

TEST_F(SilencePinFormats, ConnectedPinReconnectsOnlyWhenStoppedAndThePeerAccepts) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    const ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>();
    const ComPtr<IPin> peer = Peer();
    const CMediaType byDefault = TypeOf(kDefaultSilenceFormat);

    // Refused: nothing changes, neither the connection nor what the pin offers.
    CMediaType badRate = TypeOf({2, 16, 44100});
    reinterpret_cast<WAVEFORMATEX*>(badRate.pbFormat)->nAvgBytesPerSec = 192000;
    CMediaType badMask = TypeOf({6, 24, 96000});
    reinterpret_cast<WAVEFORMATEXTENSIBLE*>(badMask.pbFormat)->dwChannelMask = 0x3;
    CMediaType mono = TypeOf({1, 16, 44100});
    CMediaType floats = TypeOf({2, 32, 48000, true});
    struct Refusal {
        const char* what;
        FILTER_STATE state;
        bool pcmOnlyPeer;  // the grabber accepts integer PCM only
        CMediaType* type;
        HRESULT expected;
    } refusals[] = {
        {"inconsistent byte rate", State_Stopped, false, &badRate, VFW_E_INVALIDMEDIATYPE},
        {"mask against channels", State_Stopped, false, &badMask, VFW_E_INVALIDMEDIATYPE},
        {"running", State_Running, false, &mono, VFW_E_NOT_STOPPED},
        {"paused", State_Paused, false, &mono, VFW_E_NOT_STOPPED},
        {"a peer that refuses", State_Stopped, true, &floats, VFW_E_TYPE_NOT_ACCEPTED},
    };
    const ComPtr<ISampleGrabber> grabber = [&] {
        ComPtr<ISampleGrabber> g;
        m_graph->Grabber()->QueryInterface(IID_ISampleGrabber, g.PutVoid());
        return g;
    }();
    ASSERT_TRUE(grabber);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        AM_MEDIA_TYPE pcmOnly{};
        pcmOnly.majortype = MEDIATYPE_Audio;
        pcmOnly.subtype = r.pcmOnlyPeer ? MEDIASUBTYPE_PCM : GUID_NULL;
        ASSERT_EQ(grabber->SetMediaType(&pcmOnly), S_OK);
        if (r.state == State_Running) {
            ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
        } else if (r.state == State_Paused) {
            ASSERT_HRESULT_SUCCEEDED(m_graph->Pause());
        }
        EXPECT_EQ(config->SetFormat(r.type), r.expected);
        ASSERT_EQ(m_graph->Stop(), S_OK);
        EXPECT_EQ(Peer(), peer);
        EXPECT_TRUE(Connection() == byDefault);
        CMediaType second;
        EXPECT_EQ(OutPin()->GetMediaType(1, &second), S_OK);  // still the whole table
        EXPECT_EQ(OutPin()->BufferBytes(), 1920u);
    }
    AM_MEDIA_TYPE any{};
    any.majortype = MEDIATYPE_Audio;
    ASSERT_EQ(grabber->SetMediaType(&any), S_OK);

    // Accepted while stopped: the same peer, the new type, and a stream in it. The graph may
    // reconnect on a thread of its own, after SetFormat has returned.
    ASSERT_EQ(config->SetFormat(&mono), S_OK);
    const ULONGLONG asked = ::GetTickCount64();
    auto connectedWithMono = [&] {
        CMediaType now;
        if (OutPin()->ConnectionMediaType(&now) != S_OK) return false;
        return now == mono;
    };
    while (!connectedWithMono() && ::GetTickCount64() - asked < kHangBoundMs) ::Sleep(10);
    EXPECT_EQ(Peer(), peer);
    EXPECT_TRUE(Connection() == mono);
    MediaTypePtr current;
    ASSERT_EQ(config->GetFormat(current.Put()), S_OK);
    EXPECT_TRUE(CMediaType(*current) == mono);
    EXPECT_EQ(OutPin()->BufferBytes(), 882u);
    RunPaced(5);
    ExpectExactSilence(m_collector.Samples(), {1, 16, 44100}, 882);

    // Null: the whole table offered again; the connection, a type of it, stays.
    ASSERT_EQ(config->SetFormat(nullptr), S_OK);
    EXPECT_EQ(Peer(), peer);
    EXPECT_TRUE(Connection() == mono);
    CMediaType second;
    EXPECT_EQ(OutPin()->GetMediaType(1, &second), S_OK);
}

// A SetFormat held in the peer's QueryAccept on a thread of its own, while the test acts in the
// window: the graph holds the filter and a sink that holds the answer.
class SilencePinFormatWindow : public SilencePinFormats {
protected:
    void SetUp() override {
        SilencePinFormats::SetUp();
        m_sinkObject = new CHoldingSink;
        m_sink = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(m_sinkObject));
        IGraphBuilder* graph = m_graph->Graph();
        ASSERT_EQ(graph->AddFilter(m_created.filter.Get(), L"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(m_sink.Get(), L"holding sink"), S_OK);
        m_in = FindFirstPin(m_sink.Get(), PINDIR_INPUT);
        ASSERT_EQ(graph->ConnectDirect(OutPin(), m_in.Get(), nullptr), S_OK);
        ASSERT_TRUE(Connection() == TypeOf(kDefaultSilenceFormat));
    }
    void TearDown() override {
        m_sinkObject->Pin()->LetGo();
        if (m_held.joinable()) m_held.join();
        m_in = nullptr;
        m_sink = nullptr;
        SilencePinFormats::TearDown();
    }
    // Starts SetFormat(format) on a thread of its own and returns once it waits for the peer.
    void HoldSetFormat(const PcmFormat& format) {
        m_sinkObject->Pin()->HoldNextQueryAccept();
        m_held = std::thread([this, format] {
            ComInit com;
            m_heldResult.store(SetFormat(format));
        });
        ASSERT_TRUE(m_sinkObject->Pin()->WaitUntilHeld(kHangBoundMs));
    }
    // Lets the held SetFormat go on and returns what it returned.
    HRESULT FinishHeldSetFormat() {
        m_sinkObject->Pin()->LetGo();
        m_held.join();
        return m_heldResult.load();
    }
    PcmFormat CurrentFormat() {
        MediaTypePtr current;
        EXPECT_EQ(PinAs<IAMStreamConfig>()->GetFormat(current.Put()), S_OK);
        if (!current) return {};
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(current->pbFormat);
        return PcmFormat{wave->nChannels, wave->wBitsPerSample, wave->nSamplesPerSec};
    }

    CHoldingSink* m_sinkObject = nullptr;  // kept alive by m_sink
    ComPtr<IBaseFilter> m_sink;
    ComPtr<IPin> m_in;
    std::thread m_held;
    std::atomic<HRESULT> m_heldResult{E_UNEXPECTED};
};

// One format change at a time: another SetFormat while one waits for the peer is refused and
// changes nothing, and the one under way ends as it would alone.
TEST_F(SilencePinFormatWindow, ASecondSetFormatWhileOneReconnectsIsRefused) {
    const PcmFormat cd{2, 16, 44100};
    HoldSetFormat(cd);
    EXPECT_EQ(SetFormat({2, 16, 22050}), VFW_E_WRONG_STATE);
    EXPECT_EQ(PinAs<IAMStreamConfig>()->SetFormat(nullptr), VFW_E_WRONG_STATE);
    EXPECT_EQ(FinishHeldSetFormat(), S_OK);
    EXPECT_TRUE(Connection() == TypeOf(cd));
    EXPECT_TRUE(CurrentFormat() == cd);
    // Once it has ended, the next change is taken.
    EXPECT_EQ(SetFormat({2, 16, 22050}), S_OK);
    EXPECT_TRUE(Connection() == TypeOf(PcmFormat{2, 16, 22050}));
}

// The host takes the connection apart while SetFormat waits for the peer: the call fails, and
// leaves both pins as the host left them, the choice as it was before the call.
TEST_F(SilencePinFormatWindow, AConnectionTheHostTookApartMeanwhileStaysApart) {
    HoldSetFormat({2, 16, 44100});
    IGraphBuilder* graph = m_graph->Graph();
    ASSERT_EQ(graph->Disconnect(OutPin()), S_OK);
    ASSERT_EQ(graph->Disconnect(m_in.Get()), S_OK);
    EXPECT_EQ(FinishHeldSetFormat(), VFW_E_NOT_CONNECTED);
    ComPtr<IPin> peer;
    EXPECT_EQ(OutPin()->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(m_in->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
    EXPECT_TRUE(CurrentFormat() == kDefaultSilenceFormat);
    EXPECT_TRUE(OutPin()->StreamFormat() == kDefaultSilenceFormat);
    CMediaType second;
    EXPECT_EQ(OutPin()->GetMediaType(1, &second), S_OK);  // the whole table again
}

// As a recording program does it: read the capabilities, take the first whose format has the
// fields the user gave (16 kHz, one channel), set it, ask for 50 ms buffers of it, and let the
// capture graph builder render the pin.
TEST_F(SilencePinFormats, CaptureHostPicksAFormatByItsFieldsAndRecordsIt) {
    const ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>();
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    ASSERT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
    MediaTypePtr picked;
    for (int i = 0; i < count && !picked; ++i) {
        MediaTypePtr type;
        AUDIO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(config->GetStreamCaps(i, type.Put(), reinterpret_cast<BYTE*>(&caps)), S_OK);
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
        if (wave->nSamplesPerSec == 16000 && wave->nChannels == 1) picked = std::move(type);
    }
    ASSERT_TRUE(picked);
    const CMediaType chosen(*picked);
    ASSERT_EQ(config->SetFormat(picked.Get()), S_OK);
    picked.Reset();

    MediaTypePtr format;
    ASSERT_EQ(config->GetFormat(format.Put()), S_OK);
    const LONG fiftyMs = static_cast<LONG>(
        reinterpret_cast<const WAVEFORMATEX*>(format->pbFormat)->nAvgBytesPerSec / 20);
    format.Reset();
    EXPECT_EQ(fiftyMs, 1600);  // 16 000 frames of 2 bytes a second
    const ALLOCATOR_PROPERTIES asked{-1, fiftyMs, -1, -1};
    ASSERT_EQ(PinAs<IAMBufferNegotiation>()->SuggestAllocatorProperties(&asked), S_OK);

    ASSERT_EQ(m_graph->BuildAsCaptureHost(m_created.filter.Get(), &m_collector), S_OK);
    EXPECT_TRUE(Connection() == chosen);
    RunPaced(6);
    ExpectExactSilence(m_collector.Samples(), {1, 16, 16000}, fiftyMs);
}

// Run without a graph clock, so that the pin paces itself from its first buffer instead of
// waiting hours for the graph's stream time to reach the position.
TEST_F(SilencePinFormats, StampsStayExactPastFourGibibytesAtAnyRate) {
    constexpr uint64_t kWrap = uint64_t(1) << 32;
    for (const PcmFormat& f : {PcmFormat{2, 16, 44100}, PcmFormat{1, 8, 11025}}) {
        SCOPED_TRACE(Name(f));
        NewFilter();
        ASSERT_EQ(SetFormat(f), S_OK);
        ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
        ASSERT_EQ(m_graph->SetClock(nullptr), S_OK);
        const uint32_t bytes = f.DefaultBufferBytes();
        // Five buffers short, and frames that are no whole number of 100-ns units.
        const uint64_t first = kWrap - 5 * uint64_t{bytes} + 3 * uint64_t{f.BlockAlign()};
        // Pause starts the activation (position 0) and its thread, which waits for Run.
        ASSERT_HRESULT_SUCCEEDED(m_graph->Pause());
        OutPin()->SetBytesDeliveredForTesting(first);
        RunPaced(12);
        ExpectExactSilence(m_collector.Samples(), f, static_cast<long>(bytes), first);
        EXPECT_GT(m_collector.Samples()[5].start, ExactPosition(kWrap, f.BytesPerSecond()));
    }
}

// A frame count is multiplied out in 64 bits: a count whose 32-bit product would wrap to less
// than a frame is over the size one allocator holds, and refused with the size as it was.
TEST_F(SilencePinFormats, FramesPerBufferNeverWrapToLessThanAFrame) {
    struct Case {
        PcmFormat format;
        uint32_t wrapsBelowAFrame;  // frames x channels x bits is a few bits past 2^32
    } cases[] = {
        {{2, 24, 48000}, 0x0AAAAAAB},
        {{8, 24, 96000}, 0x02AAAAAB},
        {{2, 16, 48000}, 0x7FFFFFFF},
    };
    ComPtr<IQeloFilterInterface> control;
    ASSERT_EQ(m_created.filter.As(&control), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.format));
        ASSERT_EQ(SetFormat(c.format), S_OK);
        const uint32_t frame = c.format.BlockAlign();
        const uint32_t before = OutPin()->BufferBytes();
        EXPECT_EQ(control->SetProperty(3, c.wrapsBelowAFrame, 0), E_INVALIDARG);
        EXPECT_EQ(OutPin()->BufferBytes(), before);
        // The most frames one allocator holds are taken, one more is not.
        const uint32_t most = static_cast<uint32_t>(kMaxAllocatorBytes / frame);
        EXPECT_EQ(control->SetProperty(3, most, 0), S_OK);
        EXPECT_EQ(OutPin()->BufferBytes(), most * frame);
        EXPECT_EQ(control->SetProperty(3, most + 1, 0), E_INVALIDARG);
        EXPECT_EQ(OutPin()->BufferBytes(), most * frame);
    }
}

TEST_F(SilencePinFormats, FramesPerBufferCountFramesOfTheChosenFormat) {
    const PcmFormat surround{6, 24, 96000};  // 18 bytes a frame
    ASSERT_EQ(SetFormat(surround), S_OK);
    EXPECT_EQ(OutPin()->BufferBytes(), 960u * 18);  // 10 ms
    // A suggested size is rounded down to whole frames of this format too.
    const ALLOCATOR_PROPERTIES thousandBytes{-1, 1000, -1, -1};
    ASSERT_EQ(PinAs<IAMBufferNegotiation>()->SuggestAllocatorProperties(&thousandBytes), S_OK);
    EXPECT_EQ(OutPin()->BufferBytes(), 990u);
    ComPtr<IQeloFilterInterface> control;
    ASSERT_EQ(m_created.filter.As(&control), S_OK);
    ASSERT_EQ(control->SetProperty(3, 1000, 0), S_OK);
    EXPECT_EQ(OutPin()->BufferBytes(), 18000u);

    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    RunPaced(6);
    // 1000 frames are 10.41666 ms: the stamps follow the bytes, not a rounded step.
    ExpectExactSilence(m_collector.Samples(), surround, 18000);

    // Back to the default format: the frames set are kept.
    ASSERT_EQ(m_graph->Graph()->Disconnect(Peer().Get()), S_OK);
    ASSERT_EQ(m_graph->Graph()->Disconnect(OutPin()), S_OK);
    ASSERT_EQ(PinAs<IAMStreamConfig>()->SetFormat(nullptr), S_OK);
    EXPECT_EQ(OutPin()->BufferBytes(), 4000u);
}
