/*
 * Asks a silence output pin what a graph asks while it connects, and checks the answers: the media
 * type it offers and accepts, the buffer it requests, its latency, its push-source values and its
 * interfaces. No stream runs here. The tests work on the pin and filter that the fixture holds and
 * do not depend on one another's order. One expected format block serves both type tests, and one
 * interface table drives the last two tests, so a change to either reaches more than one check.
 */
#include "tests/filter/FilterTestSupport.h"
#include "tests/common/InterfaceChecks.h"

#include <mmreg.h>
#include <uuids.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Pin = CQLSilenceSourceOutputPin;

// The expected block is kept as raw bytes so that a difference in any field shows. Its size is
// also the expected cbFormat, so the array has to stay exactly as long as the block.
const BYTE kFormatBytes[18] = {0x01, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00,
                               0xEE, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00};

class SilencePin : public SilencePinFixture {};

}  // namespace

TEST_F(SilencePin, OffersExactlyTheSilenceTypeByteForByte) {
    const CMediaType mt = Offered();
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(mt.lSampleSize, 1u);
    // Has to be an ASSERT: the memcmp below reads this many bytes from pbFormat and would run past
    // the end of a shorter block.
    ASSERT_EQ(mt.cbFormat, sizeof(kFormatBytes));
    EXPECT_EQ(std::memcmp(mt.pbFormat, kFormatBytes, sizeof(kFormatBytes)), 0);

    // Position 0 of the list is that type; the list ends after the format table.
    CMediaType first;
    ASSERT_EQ(m_pin->GetMediaType(0, &first), S_OK);
    EXPECT_TRUE(first == mt);
    CMediaType later;
    // Positions count from 0, so the table's size is the first position past its end. The answer
    // there is a success code, so a caller testing only for failure would not notice the end of
    // the list.
    EXPECT_EQ(m_pin->GetMediaType(static_cast<int>(kSilenceFormatTable.size()), &later),
              VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(m_pin->GetMediaType(-1, &later), E_INVALIDARG);
    EXPECT_EQ(m_pin->GetMediaType(nullptr), E_POINTER);
}

TEST_F(SilencePin, AcceptsOnlyAnEqualType) {
    // The cast yields an lvalue whose address can be taken; a temporary lives until the end of the
    // full expression, which is after the call has returned.
    EXPECT_EQ(m_pin->CheckMediaType(&static_cast<const CMediaType&>(Offered())), S_OK);
    struct Change {
        const char* what;
        size_t offset;  // byte of the format block to change
        BYTE value;
    } changes[] = {
        {"format tag", 0, 0x03},  {"channels", 2, 0x01},     {"sample rate", 4, 0x44},
        {"byte rate", 8, 0x01},   {"block align", 12, 0x02}, {"bits", 14, 0x08},
        {"extra size", 16, 0x01},
    };
    for (const Change& c : changes) {
        // A fresh copy each round keeps the changes apart, so each refusal is due to one byte. A
        // new value must differ from the byte in kFormatBytes: at offset 14, for example, 0x10
        // becomes 0x08.
        CMediaType mt = Offered();
        mt.pbFormat[c.offset] = c.value;
        EXPECT_EQ(m_pin->CheckMediaType(&mt), E_FAIL) << c.what;
    }
    CMediaType video = Offered();
    video.SetType(&MEDIATYPE_Video);
    EXPECT_EQ(m_pin->CheckMediaType(&video), E_FAIL);
    CMediaType shorter = Offered();
    // Only the recorded length shrinks; the first 16 bytes still match, so the length alone must
    // cause the refusal.
    shorter.cbFormat = 16;
    EXPECT_EQ(m_pin->CheckMediaType(&shorter), E_FAIL);
}

TEST_F(SilencePin, DecideBufferSizeAsksForOneBufferOfTheConfiguredSize) {
    struct Case {
        LONG cap;
        HRESULT refusal;
        HRESULT expected;
    } cases[] = {
        {1920, S_OK, S_OK},
        {1919, S_OK, E_FAIL},
        {4096, S_OK, S_OK},
        {1920, E_OUTOFMEMORY, E_OUTOFMEMORY},
    };
    // The pin needs 1920 bytes: a cap of 1919 fails by one byte, while 1920 and 4096 pass. The
    // allocator's own error comes back unchanged rather than as E_FAIL.
    for (const Case& c : cases) {
        GrantingAllocator allocator(c.cap, c.refusal);
        ALLOCATOR_PROPERTIES request{};
        // Starts at 8 so that the 1 expected below proves the pin overwrites the count, whereas
        // the prefix of 16 must survive.
        request.cBuffers = 8;
        request.cbPrefix = 16;
        request.cbAlign = 1;
        EXPECT_EQ(m_pin->DecideBufferSize(&allocator, &request), c.expected) << c.cap;
        EXPECT_EQ(allocator.requested.cBuffers, 1);
        EXPECT_EQ(allocator.requested.cbAlign, 1);
        EXPECT_EQ(allocator.requested.cbBuffer, 1920);
        EXPECT_EQ(allocator.requested.cbPrefix, 16);  // left as the downstream pin asked
    }
    GrantingAllocator allocator(1920);
    ALLOCATOR_PROPERTIES request{};
    EXPECT_EQ(m_pin->DecideBufferSize(nullptr, &request), E_POINTER);
    EXPECT_EQ(m_pin->DecideBufferSize(&allocator, nullptr), E_POINTER);
    // Null properties must be refused before the allocator is asked for anything.
    EXPECT_EQ(allocator.calls, 0);
}

// One buffer of the default format, 10 ms, whichever interface is asked: IAMLatency itself, or
// IAMPushSource, which a graph asks of a live source.
TEST_F(SilencePin, LatencyIsTenMillisecondsThroughEachInterfaceThatReportsIt) {
    const struct {
        const IID& iid;
        const char* name;
    } reporters[] = {{IID_IAMLatency, "IAMLatency"}, {IID_IAMPushSource, "IAMPushSource"}};
    for (const auto& r : reporters) {
        SCOPED_TRACE(r.name);
        ComPtr<IAMLatency> latency;  // IAMPushSource derives from it
        // Either interface is held as an IAMLatency pointer, which works because a COM interface's
        // vtable begins with its base's methods.
        ASSERT_EQ(static_cast<IPin*>(m_pin)->QueryInterface(r.iid, latency.PutVoid()), S_OK);
        REFERENCE_TIME value = 0;
        EXPECT_EQ(latency->GetLatency(&value), S_OK);
        // REFERENCE_TIME counts units of 100 ns, so 100000 is 10 ms.
        EXPECT_EQ(value, 100000);
        EXPECT_EQ(latency->GetLatency(nullptr), E_POINTER);
    }
}

TEST_F(SilencePin, IsALiveSourceWhoseFlagsAndOffsetsStayAsTheyAre) {
    ComPtr<IAMPushSource> push;
    ASSERT_EQ(static_cast<IPin*>(m_pin)->QueryInterface(IID_IAMPushSource, push.PutVoid()), S_OK);
    ULONG flags = 0;
    EXPECT_EQ(push->GetPushSourceFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x10000u);
    // The setters report success yet drop their values; 0x1234, 5 and 7 all differ from what the
    // getters must return, so a stored value would show.
    EXPECT_EQ(push->SetPushSourceFlags(0x1234), S_OK);
    EXPECT_EQ(push->SetStreamOffset(5), S_OK);
    EXPECT_EQ(push->SetMaxStreamOffset(7), S_OK);
    EXPECT_EQ(push->GetPushSourceFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x10000u);  // the setters change nothing
    // Preset to -1 so that a getter returning S_OK without writing the offset is caught.
    REFERENCE_TIME offset = -1;
    EXPECT_EQ(push->GetStreamOffset(&offset), S_OK);
    EXPECT_EQ(offset, 0);
    offset = -1;
    EXPECT_EQ(push->GetMaxStreamOffset(&offset), S_OK);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(push->GetPushSourceFlags(nullptr), E_POINTER);
    EXPECT_EQ(push->GetStreamOffset(nullptr), E_POINTER);
    EXPECT_EQ(push->GetMaxStreamOffset(nullptr), E_POINTER);
}

// What the pin answers, found alike from every one of its interfaces, its IUnknown included.
const std::initializer_list<InterfaceRow> kPinInterfaces = {
    {IID_IUnknown, true, "IUnknown"},
    {IID_IPin, true, "IPin"},
    {IID_IQualityControl, true, "IQualityControl"},
    {IID_IAMPushSource, true, "IAMPushSource"},
    {IID_IAMLatency, true, "IAMLatency"},
    {IID_IKsPropertySet, true, "IKsPropertySet"},
    {IID_IAMStreamConfig, true, "IAMStreamConfig"},
    {IID_IAMBufferNegotiation, true, "IAMBufferNegotiation"},
    {IID_IBaseFilter, false, "IBaseFilter"},
    {IID_IMediaFilter, false, "IMediaFilter"},
    {IID_IReferenceClock, false, "IReferenceClock"},
    {IID_IQeloFilterInterface, false, "IQeloFilterInterface"},
    {IID_IMemInputPin, false, "IMemInputPin"},
    {IID_IAMStreamControl, false, "IAMStreamControl"},
};

TEST_F(SilencePin, EveryInterfaceOfThePinFindsTheSameSet) {
    IPin* pin = m_pin;
    // Runs the whole table from each answered interface, 8 starting points by 14 rows, since COM
    // requires the same set to be reachable from any of them.
    for (const InterfaceRow& face : kPinInterfaces) {
        if (!face.answered) continue;
        ComPtr<IUnknown> from;
        ASSERT_EQ(pin->QueryInterface(face.iid, from.PutVoid()), S_OK) << face.name;
        SCOPED_TRACE(face.name);
        ExpectInterfaces(from.Get(), kPinInterfaces);
    }
    EXPECT_EQ(pin->QueryInterface(IID_IAMPushSource, nullptr), E_POINTER);
    EXPECT_EQ(m_pin->NonDelegatingQueryInterface(IID_IKsPropertySet, nullptr), E_POINTER);

    ComPtr<IQualityControl> quality;
    ASSERT_EQ(pin->QueryInterface(IID_IQualityControl, quality.PutVoid()), S_OK);
    Quality q{};
    EXPECT_EQ(quality->Notify(m_created.filter.Get(), q), E_NOTIMPL);
}

TEST_F(SilencePin, PinReferencesKeepTheFilterAlive) {
    IBaseFilter* filter = m_created.filter.Get();
    // A baseline rather than a fixed number, because the fixture holds references of its own.
    const ULONG before = FilterRefCount(filter);
    ComPtr<IAMPushSource> push;
    ASSERT_EQ(static_cast<IPin*>(m_pin)->QueryInterface(IID_IAMPushSource, push.PutVoid()), S_OK);
    EXPECT_EQ(FilterRefCount(filter), before + 1);
    static_cast<IPin*>(m_pin)->AddRef();
    EXPECT_EQ(FilterRefCount(filter), before + 2);
    static_cast<IPin*>(m_pin)->Release();
    push = nullptr;
    EXPECT_EQ(FilterRefCount(filter), before);

    // Every interface the pin answers counts on the filter, from the query to the last release.
    for (const InterfaceRow& face : kPinInterfaces) {
        // Refused rows would leave nothing to hold, so they are skipped.
        if (!face.answered) continue;
        ComPtr<IUnknown> held;
        ASSERT_EQ(static_cast<IPin*>(m_pin)->QueryInterface(face.iid, held.PutVoid()), S_OK);
        EXPECT_EQ(FilterRefCount(filter), before + 1) << face.name;
        held->AddRef();
        EXPECT_EQ(FilterRefCount(filter), before + 2) << face.name;
        held->Release();
        // Gives back the query's own reference; the Release before it only undid the explicit
        // AddRef.
        held = nullptr;
        EXPECT_EQ(FilterRefCount(filter), before) << face.name;
    }
}
