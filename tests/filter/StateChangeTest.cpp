// State changes while the streaming thread calls back into the filter: code that runs inside a
// delivery (here a Sample Grabber callback, as a host's own sink would) may call the filter's
// and the pin's getters, and no Stop, Pause or Run may wait for it while holding what they need.
#include "tests/filter/FilterTestSupport.h"
#include "tests/common/GraphHelpers.h"
#include "tests/common/HangBound.h"
#include "baseclasses/MediaType.h"
#include "util/win/UniqueHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <thread>

namespace {

using qltest::kHangBoundMs;
constexpr int kRounds = 20;
// Longer than the pacing of one buffer, so that most Stops begin while the streaming thread is
// inside the callback.
constexpr DWORD kInsideCallbackMs = 20;

using GetterCall = HRESULT (*)(IBaseFilter* filter, IPin* pin);

struct Getter {
    const char* name;
    GetterCall call;
};

const Getter kGetters[] = {
    {"GetState",
     [](IBaseFilter* filter, IPin*) {
         FILTER_STATE state;
         return filter->GetState(0, &state);
     }},
    {"GetSyncSource",
     [](IBaseFilter* filter, IPin*) {
         ComPtr<IReferenceClock> clock;
         return filter->GetSyncSource(clock.Put());
     }},
    {"FindPin",
     [](IBaseFilter* filter, IPin*) {
         ComPtr<IPin> pin;
         return filter->FindPin(L"1", pin.Put());
     }},
    {"QueryFilterInfo",
     [](IBaseFilter* filter, IPin*) {
         FILTER_INFO info{};
         const HRESULT hr = filter->QueryFilterInfo(&info);
         if (info.pGraph) info.pGraph->Release();
         return hr;
     }},
    {"EnumPinsNext",
     [](IBaseFilter* filter, IPin*) {
         ComPtr<IEnumPins> pins;
         if (HRESULT hr = filter->EnumPins(pins.Put()); FAILED(hr)) return hr;
         ComPtr<IPin> pin;
         return pins->Next(1, pin.Put(), nullptr);
     }},
    {"ConnectionMediaType",
     [](IBaseFilter*, IPin* pin) {
         AM_MEDIA_TYPE mt{};
         const HRESULT hr = pin->ConnectionMediaType(&mt);
         if (SUCCEEDED(hr)) FreeMediaType(mt);
         return hr;
     }},
    {"ConnectedTo",
     [](IBaseFilter*, IPin* pin) {
         ComPtr<IPin> peer;
         return pin->ConnectedTo(peer.Put());
     }},
};

// Records each sample as SampleCollector does, after calling one getter of the source, a little
// after the sample arrived, so that a state change begun meanwhile finds the streaming thread
// inside the callback.
class GetterProbe final : public SampleCollector {
public:
    GetterProbe(GetterCall call, IBaseFilter* filter, IPin* pin)
        : m_call(call), m_filter(filter), m_pin(pin) {}
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override {
        ::Sleep(kInsideCallbackMs);
        if (FAILED(m_call(m_filter, m_pin))) m_failures.fetch_add(1);
        return SampleCollector::SampleCB(time, sample);
    }
    int Failures() const { return m_failures.load(); }

private:
    const GetterCall m_call;
    IBaseFilter* const m_filter;  // not counted: the test holds the filter
    IPin* const m_pin;            // not counted: the test holds the pin
    std::atomic<int> m_failures{0};
};

void PrintTo(const Getter& getter, std::ostream* os) {
    *os << getter.name;
}

class SilenceFilterStateChange : public ::testing::TestWithParam<Getter> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_created.filter);
        m_pin = FindFirstPin(m_created.filter.Get(), PINDIR_OUTPUT);
        ASSERT_TRUE(m_pin);
        m_probe =
            std::make_unique<GetterProbe>(GetParam().call, m_created.filter.Get(), m_pin.Get());
    }
    void TearDown() override {
        m_graph->Stop();
        m_graph.reset();  // the grabber lets go of the probe
        m_probe.reset();
        m_pin = nullptr;
        m_created = {};
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }

    ComInit m_com;
    CreatedFilter m_created = CreateSilenceFilter();
    ComPtr<IPin> m_pin;
    std::unique_ptr<GetterProbe> m_probe;
    std::unique_ptr<TestGraph> m_graph = std::make_unique<TestGraph>();
};

}  // namespace

TEST_P(SilenceFilterStateChange, GetterCalledInsideDeliveryNeverHangsAStateChange) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), m_probe.get()), S_OK);
    HangWatchdog watchdog(kHangBoundMs);
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_HRESULT_SUCCEEDED(watchdog.Watch("Run", [&] { return m_graph->Run(); })) << round;
        ASSERT_TRUE(m_probe->WaitFor(m_probe->Count() + 2, kHangBoundMs)) << round;
        ASSERT_HRESULT_SUCCEEDED(watchdog.Watch("Pause", [&] { return m_graph->Pause(); }))
            << round;
        ASSERT_HRESULT_SUCCEEDED(watchdog.Watch("Run", [&] { return m_graph->Run(); })) << round;
        ASSERT_TRUE(m_probe->WaitFor(m_probe->Count() + 1, kHangBoundMs)) << round;
        ASSERT_EQ(watchdog.Watch("Stop", [&] { return m_graph->Stop(); }), S_OK) << round;
    }
    EXPECT_EQ(m_probe->Failures(), 0);
}

INSTANTIATE_TEST_SUITE_P(EachGetter, SilenceFilterStateChange, ::testing::ValuesIn(kGetters),
                         [](const ::testing::TestParamInfo<Getter>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// Records samples; once armed, holds the streaming thread in the next callback until released,
// as a slow downstream filter or host sink would.
class HoldingCollector final : public SampleCollector {
public:
    void Arm() { m_armed.store(true); }
    bool WaitUntilHolding() { return m_holding.Wait(kHangBoundMs); }
    void Let() { m_let.Set(); }
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override {
        if (m_armed.exchange(false)) {
            m_holding.Set();
            m_let.Wait(2 * kHangBoundMs);  // beyond the watchdogs' bound
        }
        return SampleCollector::SampleCB(time, sample);
    }

private:
    std::atomic<bool> m_armed{false};
    CAMEvent m_holding{true};
    CAMEvent m_let{true};
};

class SilenceFilterStopUnderWay : public ::testing::Test {
protected:
    void TearDown() override {
        m_collector.Let();
        m_graph->Stop();
        m_graph.reset();
        m_created = {};
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }

    ComInit m_com;
    CreatedFilter m_created = CreateSilenceFilter();
    HoldingCollector m_collector;
    std::unique_ptr<TestGraph> m_graph = std::make_unique<TestGraph>();
};

}  // namespace

// While Stop waits for a streaming thread held inside a delivery: the filter answers at once
// that it is on its way to stopped, refuses to change its connection, and a state change asked
// meanwhile waits for the Stop to end.
TEST_F(SilenceFilterStopUnderWay, AnswersAsStoppingRefusesDisconnectAndQueuesStateChanges) {
    ASSERT_TRUE(m_created.filter);
    IBaseFilter* filter = m_created.filter.Get();
    ASSERT_EQ(m_graph->Build(filter, &m_collector, /*withRenderer=*/false), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    ASSERT_TRUE(m_collector.WaitFor(2, kHangBoundMs));
    m_collector.Arm();
    ASSERT_TRUE(m_collector.WaitUntilHolding());

    HangWatchdog stopWatch(kHangBoundMs), pauseWatch(kHangBoundMs), getterWatch(kHangBoundMs);
    HRESULT stopped = E_FAIL;
    std::thread stopper(
        [&] { stopped = stopWatch.Watch("Stop", [&] { return m_graph->Stop(); }); });
    FILTER_STATE state = State_Running;
    HRESULT hr = S_OK;
    for (const ULONGLONG deadline = GetTickCount64() + kHangBoundMs;
         hr != VFW_S_STATE_INTERMEDIATE && GetTickCount64() < deadline; Sleep(1)) {
        hr = getterWatch.Watch("GetState", [&] { return filter->GetState(0, &state); });
    }
    EXPECT_EQ(hr, VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(getterWatch.Watch("Disconnect", [&] { return m_graph->SourcePin()->Disconnect(); }),
              VFW_E_NOT_STOPPED);

    std::atomic<bool> paused{false};
    std::thread pauser([&] {
        pauseWatch.Watch("Pause", [&] { return filter->Pause(); });
        paused.store(true);
    });
    Sleep(100);
    EXPECT_FALSE(paused.load()) << "a Pause overtook the Stop under way";

    m_collector.Let();
    stopper.join();
    pauser.join();
    EXPECT_EQ(stopped, S_OK);
    EXPECT_HRESULT_SUCCEEDED(filter->GetState(0, &state));
    EXPECT_EQ(state, State_Paused);  // the Pause came after the Stop
    EXPECT_EQ(filter->Stop(), S_OK);
}
