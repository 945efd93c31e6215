/*
 * Runs a small push source in real filter graphs and checks its pins, media types, buffer
 * negotiation, streaming and end of stream. The fixture holds the source and a graph, which a test
 * completes either with Build, where a collector records the samples, or with BuildWithSink, where
 * a test sink chooses what allocator it offers. Settings on the stream, such as the buffer request
 * or the scripted end, are made before the graph is connected. Teardown then expects that no base
 * object is left, so a reference a test forgets to release fails that test.
 */
#include "tests/common/GraphHelpers.h"
#include "tests/common/HangBound.h"
#include "tests/baseclasses/TestSink.h"
#include "tests/baseclasses/TestSource.h"
#include "util/win/CoTaskMemPtr.h"

#include <uuids.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using qltest::kHangBoundMs;

class SourceFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The ComPtr on the next line holds the reference; m_source is a plain view of the same
        // object, for calls that IBaseFilter does not have.
        m_source = new CTestSource;
        m_filter = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(m_source));
    }
    void TearDown() override {
        // Stopping comes first so that no samples are in flight while the graph goes. The graph
        // has its own references to the filters, so it and both ComPtrs must let go before the
        // objects are counted.
        m_graph->Stop();
        m_graph.reset();
        m_filter = nullptr;
        m_sink = nullptr;
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0) << "an object outlived its graph";
    }
    // Source -> test sink, connected directly in a filter graph.
    void BuildWithSink(CTestSink::Offer offer) {
        m_sinkObject = new CTestSink(offer);
        m_sink = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(m_sinkObject));
        // A failed ASSERT here leaves only this helper, not the test that called it, so callers
        // check the sink's pin before they rely on the connection.
        ASSERT_EQ(m_graph->Graph()->AddFilter(m_filter.Get(), L"source"), S_OK);
        ASSERT_EQ(m_graph->Graph()->AddFilter(m_sink.Get(), L"sink"), S_OK);
        ComPtr<IPin> in = FindFirstPin(m_sink.Get(), PINDIR_INPUT);
        ComPtr<IPin> out = FindFirstPin(m_filter.Get(), PINDIR_OUTPUT);
        // ConnectDirect puts no other filter in between, and the null type leaves the choice of
        // media type to the pins.
        ASSERT_EQ(m_graph->Graph()->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);
    }

    // Runs the graph until the sink has received `count` samples (bounded), then stops it.
    void ExpectRunDelivers(CTestSinkPin* pin, long count) {
        // Run may return S_FALSE while the graph is still changing state, so any success code is
        // accepted.
        ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
        const ULONGLONG deadline = GetTickCount64() + kHangBoundMs;
        while (pin->Received() < count && GetTickCount64() < deadline) Sleep(5);
        // Stopped before the final check; more samples may arrive between the poll and the stop,
        // hence at least `count` and not exactly.
        ASSERT_EQ(m_graph->Stop(), S_OK);
        EXPECT_GE(pin->Received(), count);
    }

    // Declared first, so it is destroyed last, after the graph and the interface pointers below.
    ComInit m_com;
    std::unique_ptr<TestGraph> m_graph = std::make_unique<TestGraph>();
    CTestSource* m_source = nullptr;  // kept alive by m_filter
    ComPtr<IBaseFilter> m_filter;
    CTestSink* m_sinkObject = nullptr;  // kept alive by m_sink
    ComPtr<IBaseFilter> m_sink;
    SampleCollector m_collector;
};

}  // namespace

TEST_F(SourceFilterTest, RunsThroughGrabberAndNullRendererWithItsStamps) {
    ASSERT_EQ(m_graph->Build(m_filter.Get(), &m_collector), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    ASSERT_TRUE(m_collector.WaitFor(3, kHangBoundMs));
    ASSERT_EQ(m_graph->Stop(), S_OK);
    const auto samples = m_collector.Samples();
    // Stamps must follow each other without gaps from zero: sample 2 starts at two buffer
    // durations and stops at three. WaitFor(3) has made sure that these indexes exist.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(samples[i].timeResult, S_OK);
        EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * CTestStream::kBufferDuration);
        EXPECT_EQ(samples[i].stop, samples[i].start + CTestStream::kBufferDuration);
        EXPECT_EQ(samples[i].length, CTestStream::kBufferBytes);
    }
}

TEST_F(SourceFilterTest, PinAnswersLookupsAndDescribesItself) {
    ASSERT_EQ(m_graph->Build(m_filter.Get(), &m_collector), S_OK);

    ComPtr<IPin> found;
    ASSERT_EQ(m_filter->FindPin(L"1", found.Put()), S_OK);
    EXPECT_EQ(found.Get(), m_graph->SourcePin());
    // Ids count from one, so both neighbours of "1" must fail, and so must the pin's display name.
    for (const wchar_t* missing : {L"0", L"2", L"Test Out", L""}) {
        ComPtr<IPin> none;
        EXPECT_EQ(m_filter->FindPin(missing, none.Put()), VFW_E_NOT_FOUND) << missing;
        EXPECT_FALSE(none);
    }

    LPWSTR id = nullptr;
    ASSERT_EQ(found->QueryId(&id), S_OK);
    // QueryId hands over task memory; the owner frees it even if a later ASSERT leaves the test.
    const CoTaskMemPtr<wchar_t> ownedId(id);
    EXPECT_STREQ(id, L"1");

    PIN_INFO info{};
    ASSERT_EQ(found->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Test Out");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(info.pFilter, m_filter.Get());
    // QueryPinInfo adds a reference to the filter it returns, which the caller must release.
    info.pFilter->Release();

    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(found->ConnectionMediaType(&connected), S_OK);
    CMediaType offered;
    ASSERT_EQ(m_source->Stream()->GetMediaType(0, &offered), S_OK);
    EXPECT_TRUE(CMediaType(connected) == offered);
    // The structure is on the stack, so only its format block is freed. The type from the
    // enumerator below is itself in task memory and needs DeleteMediaType.
    FreeMediaType(connected);

    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(found->EnumMediaTypes(types.Put()), S_OK);
    AM_MEDIA_TYPE* listed[2] = {};
    ULONG fetched = 0;
    // Two are asked for and one exists, so Next returns S_FALSE with fetched set to 1.
    EXPECT_EQ(types->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(CMediaType(*listed[0]) == offered);
    DeleteMediaType(listed[0]);

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(m_filter->EnumPins(pins.Put()), S_OK);
    IPin* all[2] = {};
    EXPECT_EQ(pins->Next(2, all, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(all[0], found.Get());
    all[0]->Release();
}

TEST_F(SourceFilterTest, MediaTypePositionsAndCheck) {
    CTestStream* stream = m_source->Stream();
    CMediaType mt;
    EXPECT_EQ(stream->GetMediaType(0, &mt), S_OK);
    // Running past the end gives a success code, so a caller that tests only for failure would not
    // notice it; a negative position is an error.
    EXPECT_EQ(stream->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(stream->GetMediaType(-1, &mt), E_INVALIDARG);
    ASSERT_EQ(stream->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(stream->CheckMediaType(&mt), S_OK);
    // Byte 4 is the low byte of nSamplesPerSec in a WAVEFORMATEX, so flipping its lowest bit
    // changes the rate by 1 Hz.
    mt.pbFormat[4] ^= 1;  // another sample rate
    EXPECT_EQ(stream->CheckMediaType(&mt), E_FAIL);
}

TEST_F(SourceFilterTest, PauseRunStopCyclesNeverHang) {
    ASSERT_EQ(m_graph->Build(m_filter.Get(), &m_collector), S_OK);
    for (int i = 0; i < 50; ++i) {
        ASSERT_HRESULT_SUCCEEDED(m_graph->Pause()) << i;
        // Stopping at once can catch the streaming thread while it is starting or delivering its
        // first sample.
        ASSERT_EQ(m_graph->Stop(), S_OK) << i;  // straight after Pause
        ASSERT_HRESULT_SUCCEEDED(m_graph->Run()) << i;
        // Rounds 0, 10, 20, 30 and 40 wait for one sample beyond the current count, which proves
        // that data still flows; the others stop as early as they can.
        if (i % 10 == 0) {
            ASSERT_TRUE(m_collector.WaitFor(m_collector.Count() + 1, kHangBoundMs));
        }
        ASSERT_EQ(m_graph->Stop(), S_OK) << i;
    }
}

TEST_F(SourceFilterTest, DisconnectsAndReconnects) {
    ASSERT_EQ(m_graph->Build(m_filter.Get(), &m_collector), S_OK);
    IPin* out = m_graph->SourcePin();
    ComPtr<IPin> peer;
    ASSERT_EQ(out->ConnectedTo(peer.Put()), S_OK);
    // Disconnect breaks only the side it is given, so each pin needs its own call before the two
    // can be joined again.
    ASSERT_EQ(m_graph->Graph()->Disconnect(out), S_OK);
    ASSERT_EQ(m_graph->Graph()->Disconnect(peer.Get()), S_OK);
    ComPtr<IPin> none;
    EXPECT_EQ(out->ConnectedTo(none.Put()), VFW_E_NOT_CONNECTED);
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(out->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);

    ASSERT_EQ(m_graph->Graph()->ConnectDirect(out, peer.Get(), nullptr), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    EXPECT_TRUE(m_collector.WaitFor(2, kHangBoundMs));
    ASSERT_EQ(m_graph->Stop(), S_OK);
}

TEST_F(SourceFilterTest, UsesItsOwnAllocatorWhenDownstreamOffersNone) {
    BuildWithSink(CTestSink::Offer::None);
    CTestSinkPin* pin = m_sinkObject->Pin();
    ASSERT_TRUE(pin->Notified());
    EXPECT_EQ(m_source->Stream()->Granted().cbAlign, 1);  // the sink's 0 became 1
    ExpectRunDelivers(pin, 5);
}

TEST_F(SourceFilterTest, UsesTheDownstreamAllocatorWhenItAcceptsTheProperties) {
    // Must come before the connection, because the allocator's properties are settled while the
    // pins connect.
    m_source->Stream()->RequestBuffers(3, 800);
    BuildWithSink(CTestSink::Offer::WineAllocator);
    CTestSinkPin* pin = m_sinkObject->Pin();
    ASSERT_TRUE(pin->Offered());
    // Same pointer: the source told the sink to use the very allocator the sink had offered.
    EXPECT_EQ(pin->Notified(), pin->Offered());
    ExpectRunDelivers(pin, 5);
}

TEST_F(SourceFilterTest, FallsBackOnItsOwnAllocatorWhenDownstreamRefuses) {
    BuildWithSink(CTestSink::Offer::RefusingAllocator);
    CTestSinkPin* pin = m_sinkObject->Pin();
    ASSERT_TRUE(pin->Notified());
    // The refused allocator must not be announced; the source has to name another one, and samples
    // must still arrive.
    EXPECT_NE(pin->Notified(), pin->Offered());
    ExpectRunDelivers(pin, 2);
}

TEST_F(SourceFilterTest, EndOfStreamCompletesTheGraph) {
    // S_FALSE after three samples is the normal end of the stream, so the graph reports
    // EC_COMPLETE and exactly three samples are collected.
    m_source->Stream()->ScriptEnd(3, S_FALSE);
    ASSERT_EQ(m_graph->Build(m_filter.Get(), &m_collector), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    EXPECT_TRUE(m_graph->WaitForEvent(EC_COMPLETE, kHangBoundMs));
    EXPECT_EQ(m_collector.Count(), 3u);
    ASSERT_EQ(m_graph->Stop(), S_OK);
}

TEST_F(SourceFilterTest, FailureEndsTheStreamAndReportsErrorAbort) {
    const HRESULT failure = E_ACCESSDENIED;
    m_source->Stream()->ScriptEnd(2, failure);
    BuildWithSink(CTestSink::Offer::None);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    LONG_PTR code = 0;
    ASSERT_TRUE(m_graph->WaitForEvent(EC_ERRORABORT, kHangBoundMs, &code));
    // EC_ERRORABORT carries the HRESULT in its first parameter, which is LONG_PTR wide and is cast
    // back for the comparison.
    EXPECT_EQ(static_cast<HRESULT>(code), failure);
    EXPECT_EQ(m_sinkObject->Pin()->Received(), 2);
    // Read right after the event without waiting, so the source must deliver end of stream before
    // it posts the error.
    EXPECT_EQ(m_sinkObject->Pin()->EndsOfStream(), 1);
    ASSERT_EQ(m_graph->Stop(), S_OK);
}

TEST_F(SourceFilterTest, StateAndClockChoiceFollowTheContract) {
    FILTER_STATE state;
    ASSERT_EQ(m_filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(m_filter->GetState(0, nullptr), E_POINTER);
    ComPtr<IReferenceClock> clock;
    // The filter is in no graph here, so having no clock is a success with a null pointer, not an
    // error.
    ASSERT_EQ(m_filter->GetSyncSource(clock.Put()), S_OK);
    EXPECT_FALSE(clock);
    CLSID clsid;
    ASSERT_EQ(m_filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_TestSource));
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(m_filter.As(&setup), S_OK);
    // S_FALSE is still a success code, so a caller that only checks for failure carries on.
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
}
