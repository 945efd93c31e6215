// The filter object: what it is made of, its identity rules, and the private interface.
#include "tests/filter/FilterTestSupport.h"
#include "tests/common/InterfaceChecks.h"
#include "ids/QLSilenceSourceGuids.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks one filter object through its COM interfaces and, where those do not show enough, through
// the C++ object behind them. The fixture creates a fresh filter for its tests and holds two
// references to it, the base filter interface and the private control interface, so a test about
// lifetime has to drop both. The tests go from state and pin lookup through identity and reference
// counts to the numbered properties, whose effect is read back either by GetProperty or as the
// pin's bytes per buffer. The aggregation test at the end does without the fixture, because it
// needs a filter created inside an outer object.
class SilenceFilter : public ::testing::Test {
protected:
    void SetUp() override {
        m_created = CreateSilenceFilter();
        ASSERT_TRUE(m_created.filter);
        // A fatal failure in SetUp keeps the test body from running, so the tests use m_control
        // without checking it.
        ASSERT_EQ(m_created.filter.As(&m_control), S_OK);
    }
    // COM promises a stable pointer only for IUnknown. Two interface pointers belong to the same
    // object exactly when this query gives equal results, whatever their own addresses are.
    ComPtr<IUnknown> IdentityOf(IUnknown* p) {
        ComPtr<IUnknown> identity;
        p->QueryInterface(IID_IUnknown, identity.PutVoid());
        return identity;
    }

    CreatedFilter m_created;
    ComPtr<IQeloFilterInterface> m_control;
};

// A bare outer object that owns an aggregated filter and answers IUnknown itself.
class OuterObject : public IUnknown {
public:
    // The count of queries lets the test prove that a call made on an inner interface arrived
    // here. Any interface but IUnknown is refused, with the result set to null as COM requires.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        ++queries;
        if (riid == IID_IUnknown) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Reaching zero deletes nothing: the object lives on the test's stack and the count is there
    // only to be read.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    int queries = 0;
    // Starts at 1 for the test's own hold on the object.
    ULONG refs = 1;
};

}  // namespace

TEST_F(SilenceFilter, NewFilterIsStoppedWithOnePinFoundAsOne) {
    FILTER_STATE state;
    ASSERT_EQ(m_created.filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(m_created.object->GetPinCount(), 1);
    ComPtr<IPin> pin;
    ASSERT_EQ(m_created.filter->FindPin(L"1", pin.Put()), S_OK);
    // The cast selects the IPin part of the pin object, so that the addresses of the same
    // interface are compared.
    EXPECT_EQ(pin.Get(), static_cast<IPin*>(m_created.object->OutputPin()));
    PIN_INFO info{};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"QL Silence Out");
    // QueryPinInfo hands out a counted reference to the filter. Without this release the filter
    // would outlive the test.
    info.pFilter->Release();
    ComPtr<IPin> none;
    EXPECT_EQ(m_created.filter->FindPin(L"2", none.Put()), VFW_E_NOT_FOUND);
    CLSID clsid{};
    ASSERT_EQ(m_created.filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_QLSilenceSource));
}

TEST_F(SilenceFilter, PausedItReportsThatALiveSourceCannotCue) {
    ASSERT_EQ(m_created.filter->Pause(), S_OK);
    FILTER_STATE state;
    // VFW_S_CANT_CUE is a success code, so the state is still filled in and is checked as well.
    EXPECT_EQ(m_created.filter->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(m_created.filter->Run(0), S_OK);
    EXPECT_EQ(m_created.filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(m_created.filter->Stop(), S_OK);
}

TEST_F(SilenceFilter, EveryInterfaceSharesTheFiltersIdentity) {
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(m_created.filter.As(&clock), S_OK);
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(m_created.filter.As(&setup), S_OK);
    ComPtr<IMediaFilter> media;
    ASSERT_EQ(m_created.filter.As(&media), S_OK);
    ComPtr<IPersistStream> stream;
    ASSERT_EQ(m_created.filter.As(&stream), S_OK);
    ComPtr<IPersistPropertyBag> bag;
    ASSERT_EQ(m_created.filter.As(&bag), S_OK);
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(m_created.filter.As(&pages), S_OK);
    ComPtr<IAMFilterMiscFlags> flags;
    ASSERT_EQ(m_created.filter.As(&flags), S_OK);
    const ComPtr<IUnknown> identity = IdentityOf(m_created.filter.Get());
    IUnknown* faces[] = {clock.Get(),  setup.Get(), media.Get(), m_control.Get(),
                         stream.Get(), bag.Get(),   pages.Get(), flags.Get()};
    // Each interface must lead to the same identity and back to the very pointers the fixture
    // holds, so a host may start from whichever one it has.
    for (IUnknown* face : faces) {
        EXPECT_EQ(IdentityOf(face), identity);
        ComPtr<IBaseFilter> back;
        ASSERT_EQ(face->QueryInterface(IID_IBaseFilter, back.PutVoid()), S_OK);
        EXPECT_EQ(back, m_created.filter);
        ComPtr<IQeloFilterInterface> control;
        ASSERT_EQ(face->QueryInterface(IID_IQeloFilterInterface, control.PutVoid()), S_OK);
        EXPECT_EQ(control, m_control);
        // Starts as a non-null value so that the check below shows the failed query itself wrote
        // the null.
        void* hidden = reinterpret_cast<void*>(1);
        EXPECT_EQ(face->QueryInterface(__uuidof(IReferenceClockTimerControl), &hidden),
                  E_NOINTERFACE);
        EXPECT_EQ(hidden, nullptr);
    }
    void* none = nullptr;
    EXPECT_EQ(m_created.filter->QueryInterface(IID_IAMLatency, &none), E_NOINTERFACE);
    // Asked on the object directly, for an interface it does support, so the null result pointer
    // is the only reason to fail.
    EXPECT_EQ(m_created.object->NonDelegatingQueryInterface(IID_IReferenceClock, nullptr),
              E_POINTER);
}

// The filter answers its own interfaces and none of its pin's: a capture host reaches those
// through the pin.
TEST_F(SilenceFilter, AnswersItsOwnInterfacesAndNoneOfThePins) {
    ExpectInterfaces(m_created.filter.Get(),
                     {
                         {IID_IUnknown, true, "IUnknown"},
                         {IID_IBaseFilter, true, "IBaseFilter"},
                         {IID_IMediaFilter, true, "IMediaFilter"},
                         {IID_IPersist, true, "IPersist"},
                         {IID_IAMovieSetup, true, "IAMovieSetup"},
                         {IID_IReferenceClock, true, "IReferenceClock"},
                         {IID_IQeloFilterInterface, true, "IQeloFilterInterface"},
                         {IID_IPersistStream, true, "IPersistStream"},
                         {IID_IPersistPropertyBag, true, "IPersistPropertyBag"},
                         {IID_ISpecifyPropertyPages, true, "ISpecifyPropertyPages"},
                         {IID_IAMFilterMiscFlags, true, "IAMFilterMiscFlags"},
                         {IID_IPin, false, "IPin"},
                         {IID_IAMPushSource, false, "IAMPushSource"},
                         {IID_IAMLatency, false, "IAMLatency"},
                         {IID_IKsPropertySet, false, "IKsPropertySet"},
                         {IID_IAMStreamConfig, false, "IAMStreamConfig"},
                         {IID_IAMBufferNegotiation, false, "IAMBufferNegotiation"},
                     });
}

TEST_F(SilenceFilter, CountsThroughClockControlAndPinMoveTheFiltersCount) {
    IBaseFilter* filter = m_created.filter.Get();
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(m_created.filter.As(&clock), S_OK);
    ComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(L"1", pin.Put()), S_OK);
    // Taken after the clock and pin pointers are held, since each of them already counts on the
    // filter. From here on only the AddRef and Release in the loop move the number.
    const ULONG base = FilterRefCount(filter);
    IUnknown* faces[] = {clock.Get(), m_control.Get(), pin.Get()};
    for (IUnknown* face : faces) {
        face->AddRef();
        EXPECT_EQ(FilterRefCount(filter), base + 1);
        face->Release();
        EXPECT_EQ(FilterRefCount(filter), base);
    }
}

TEST_F(SilenceFilter, LastReleaseThroughAnyInterfaceDestroysEverything) {
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(m_created.filter.As(&clock), S_OK);
    // The clock pointer is now the only reference left. Once it goes too, m_created.object points
    // to a destroyed object and must not be used.
    m_created.filter = nullptr;
    m_control = nullptr;
    EXPECT_GT(CBaseObject::ObjectsActive(), 0);  // the clock's reference holds the filter
    clock = nullptr;
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

TEST_F(SilenceFilter, PropertyTable) {
    struct Case {
        ULONG id;
        HRESULT expected;
        ULONG value;  // what the value holds afterwards (starts at 0xCDCDCDCD)
    } cases[] = {
        {0, S_OK, 2},
        {1, S_OK, 2},
        {2, S_FALSE, 0xCDCDCDCD},
        {3, S_OK, 480},  // nothing set: 10 ms of the default format
        {4, S_FALSE, 0xCDCDCDCD},
        {0xFFFFFFFF, S_FALSE, 0xCDCDCDCD},
    };
    for (const Case& c : cases) {
        // Refilled for each row: an id answered with S_FALSE must leave the caller's variable
        // untouched, and a value left from the previous row would hide a write.
        ULONG value = 0xCDCDCDCD;
        EXPECT_EQ(m_control->GetProperty(c.id, &value, 0), c.expected) << c.id;
        EXPECT_EQ(value, c.value) << c.id;
        // The null pointer is refused even for an unknown id such as 4, which would otherwise give
        // S_FALSE.
        EXPECT_EQ(m_control->GetProperty(c.id, nullptr, 0), E_POINTER) << c.id;
    }
    // The header's figures are the ones the filter answers.
    ULONG major = 0, minor = 0;
    ASSERT_EQ(m_control->GetProperty(QELO_PROPERTY_VERSION_MAJOR, &major, 0), S_OK);
    ASSERT_EQ(m_control->GetProperty(QELO_PROPERTY_VERSION_MINOR, &minor, 0), S_OK);
    EXPECT_EQ(major, ULONG{QELO_INTERFACE_VERSION_MAJOR});
    EXPECT_EQ(minor, ULONG{QELO_INTERFACE_VERSION_MINOR});
}

// A host reads back the frames per buffer in use: what it set, 10 ms of the stream's format
// while nothing is set, the count kept across a change of format, and nothing changed by a
// refused count.
TEST_F(SilenceFilter, FramesPerBufferReadBackIsTheCountInUse) {
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(static_cast<IPin*>(m_created.object->OutputPin())
                  ->QueryInterface(IID_IAMStreamConfig, config.PutVoid()),
              S_OK);
    // Takes rate, channels, bits, while PcmFormat is filled as channels, bits, rate. The checks in
    // here are EXPECT because ASSERT cannot be used in a function that returns a value.
    const auto choose = [&](uint32_t rate, uint16_t channels, uint16_t bits) {
        CMediaType type;
        EXPECT_EQ(MakeSilenceMediaType(PcmFormat{channels, bits, rate, false}, &type), S_OK);
        return config->SetFormat(&type);
    };
    const auto frames = [&] {
        ULONG value = 0;
        EXPECT_EQ(m_control->GetProperty(QELO_PROPERTY_FRAMES_PER_BUFFER, &value, 0), S_OK);
        return value;
    };
    struct Step {
        const char* what;
        std::function<HRESULT()> act;
        HRESULT expected;
        ULONG frames;  // read back afterwards
    } steps[] = {
        {"nothing set", [] { return S_OK; }, S_OK, 480},
        {"a format of 44.1 kHz, nothing set", [&] { return choose(44100, 1, 16); }, S_OK, 441},
        {"240 set", [&] { return m_control->SetProperty(3, 240, 0); }, S_OK, 240},
        {"the format changes", [&] { return choose(96000, 6, 24); }, S_OK, 240},
        {"0 refused", [&] { return m_control->SetProperty(3, 0, 0); }, E_INVALIDARG, 240},
        {"too many refused", [&] { return m_control->SetProperty(3, 0x7FFFFFFF, 0); }, E_INVALIDARG,
         240},
        {"the default format again", [&] { return config->SetFormat(nullptr); }, S_OK, 240},
        {"4410 set", [&] { return m_control->SetProperty(3, 4410, 0); }, S_OK, 4410},
    };
    // The steps build on one another and must run in this order. At 44.1 kHz, 10 ms are 441
    // frames; once 240 is set, neither the change to 96 kHz nor a refused count moves it.
    for (const Step& step : steps) {
        EXPECT_EQ(step.act(), step.expected) << step.what;
        EXPECT_EQ(frames(), step.frames) << step.what;
    }
}

TEST_F(SilenceFilter, FramesPerBufferSetTheBytesPerBuffer) {
    CQLSilenceSourceOutputPin* pin = m_created.object->OutputPin();
    // The default format has 4 bytes a frame, so 240 frames give 960 bytes. 0x1000001E0 has 0x1E0
    // = 480 in its low half and gives 1920. Counted in bits, 0x08000001 x 32 is 2^32 + 32, which
    // in 32 bits would shrink to a single frame. 0x10000001 frames need 4 bytes more than 1 GiB
    // and are refused.
    struct Case {
        ULONG id;
        uint64_t value;  // passed as a ULONG_PTR
        HRESULT expected;
        uint32_t bytes;  // BufferBytes() afterwards
    } cases[] = {
        {3, 480, S_OK, 1920},
        {3, 240, S_OK, 960},
        {3, 0x1000001E0ull, S_OK, 1920},  // only the low 32 bits count
        // Frames x 4 bytes in 64 bits: no count wraps to a small or empty buffer.
        {3, 0x08000001, S_OK, 0x20000004},
        {3, 0x08000000, S_OK, 0x20000000},
        {3, 0x10000000, S_OK, 0x40000000},  // 1 GiB, the most one allocator holds
        {0, 960, S_FALSE, 1920},
        {1, 960, S_FALSE, 1920},
        {2, 960, S_FALSE, 1920},
        {4, 960, S_FALSE, 1920},
        {3, 0, E_INVALIDARG, 1920},  // no empty buffers
        {3, 0x10000001, E_INVALIDARG, 1920},
        {3, 0x7FFFFFFF, E_INVALIDARG, 1920},
        {3, 0xFFFFFFFF, E_INVALIDARG, 1920},
    };
    for (const Case& c : cases) {
        // A 32-bit ULONG_PTR has no high half to ignore.
        if (c.value > UINTPTR_MAX) continue;
        // Gives each row the same start, so that 1920 after a refused call means the size was left
        // alone.
        pin->SetBufferBytes(1920);
        EXPECT_EQ(m_control->SetProperty(c.id, static_cast<ULONG_PTR>(c.value), 0), c.expected)
            << c.id << " " << c.value;
        EXPECT_EQ(pin->BufferBytes(), c.bytes) << c.id << " " << c.value;
    }
}

TEST_F(SilenceFilter, IdentifierAndCallbackChangeNothing) {
    GUID id = CLSID_QLSilenceSource;
    EXPECT_EQ(m_control->SetIdentifier(&id), S_OK);
    // Both calls succeed, yet the version and the buffer size read below are still those of a new
    // filter.
    EXPECT_EQ(m_control->SetCallback(m_created.filter.Get()), S_OK);
    ULONG value = 0;
    EXPECT_EQ(m_control->GetProperty(0, &value, 0), S_OK);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(m_created.object->OutputPin()->BufferBytes(), 1920u);
}

TEST_F(SilenceFilter, ClockChoiceCanBeClearedAndSetupHasNothingToRegister) {
    ComPtr<IReferenceClock> own;
    ASSERT_EQ(m_created.filter.As(&own), S_OK);
    ASSERT_EQ(m_created.filter->SetSyncSource(own.Get()), S_OK);
    ComPtr<IReferenceClock> kept;
    ASSERT_EQ(m_created.filter->GetSyncSource(kept.Put()), S_OK);
    EXPECT_EQ(kept, own);
    ASSERT_EQ(m_created.filter->SetSyncSource(nullptr), S_OK);
    // With no clock chosen the call still succeeds and must overwrite the pointer from the first
    // read with null.
    ASSERT_EQ(m_created.filter->GetSyncSource(kept.Put()), S_OK);
    EXPECT_FALSE(kept);

    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(m_created.filter.As(&setup), S_OK);
    // S_FALSE counts as success, so a caller that tests with SUCCEEDED carries on.
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
}

TEST(SilenceFilterAggregation, QueriesOnTheInnerInterfacesReachTheOuterObject) {
    OuterObject outer;
    // Starts as a failure, so the S_OK expected below has to be written by CreateInstance.
    HRESULT hr = E_FAIL;
    CUnknown* inner = CQLSilenceSource::CreateInstance(&outer, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(inner, nullptr);
    // A CUnknown object begins with a count of zero. This makes the test the owner of the inner
    // object, on the inner count and not the outer one.
    inner->NonDelegatingAddRef();
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(
        inner->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
        S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the handed-out interface counts on the outer object
    ComPtr<IUnknown> identity;
    EXPECT_EQ(filter->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
    EXPECT_EQ(identity.Get(), &outer);
    EXPECT_EQ(outer.queries, 1);
    // OuterObject handed itself out without adding a reference, so the smart pointer must let go
    // without releasing one.
    identity.Detach();
    // Takes back the reference that the filter pointer put on the outer object.
    outer.refs = 1;
    // Drops the only inner reference, which destroys the filter; the raw filter pointer is invalid
    // from here on.
    inner->NonDelegatingRelease();
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}
