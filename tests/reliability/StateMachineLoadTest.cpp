// The filter's state machine under concurrent calls: four host threads issue random state
// changes, property calls, clock choices, queries, pin enumerations and clock readings on one
// running graph (silence filter -> Sample Grabber -> Null Renderer) while every delivered sample
// is checked. A watchdog ends the process if any call hangs.
#include "tests/common/GraphHelpers.h"
#include "filter/QLSilenceSourceOutputPin.h"
#include "tests/reliability/ReliabilitySupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The fixed seed of every run; QL_RELIABILITY_SEED in the environment replaces it, so that a
// failing seed printed by another run can be repeated. Timing still varies from run to run.
constexpr uint32_t kDefaultSeed = 0x51E7CE;

uint32_t Seed() {
    static const uint32_t seed = [] {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the test process sets variables
        const char* given = std::getenv("QL_RELIABILITY_SEED");
        return given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 0)) : kDefaultSeed;
    }();
    return seed;
}
constexpr int kWorkers = 4;
constexpr int kCallsPerWorker = 1000;
// Now and then a worker pauses between calls, and after a Run often for longer, so that the
// stream runs for a while between state changes and samples flow while the other calls go on.
constexpr int kPauseOneCallIn = 4;
constexpr DWORD kLongestPauseMs = 20;
constexpr DWORD kLongestRunPauseMs = 250;
// Only a hang takes this long: a state change waits for a streaming thread at most one buffer.
constexpr ULONGLONG kCallBoundMs = 10000;

enum class Call {
    Pause,
    Run,
    Stop,
    SetProperty,
    GetProperty,
    SetSyncSource,
    QueryInterface,
    EnumPins,
    GetTime,
};

constexpr std::array<const char*, 9> kCallNames = {
    "Pause",          "Run",      "Stop",    "SetProperty", "GetProperty", "SetSyncSource",
    "QueryInterface", "EnumPins", "GetTime",
};

// Relative frequencies, in Call order.
constexpr std::array<int, 9> kCallWeights = {4, 6, 4, 12, 8, 4, 15, 10, 20};

// What a worker is doing, for the watchdog: since when (0 while between calls) and which call.
struct Activity {
    std::atomic<ULONGLONG> since{0};
    std::atomic<int> call{-1};
};

// Ends the process when a call has been under way longer than the bound: a hung call cannot be
// unwound, and a test that waits for it would only hang the run.
class Watchdog {
public:
    explicit Watchdog(std::array<Activity, kWorkers>& activities)
        : m_activities(activities), m_thread([this] { Watch(); }) {}
    ~Watchdog() {
        m_done.store(true);
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void Watch() {
        while (!m_done.load()) {
            ::Sleep(50);
            const ULONGLONG now = ::GetTickCount64();
            for (int w = 0; w < kWorkers; ++w) {
                const ULONGLONG since = m_activities[w].since.load();
                if (since == 0 || now - since <= kCallBoundMs) continue;
                std::fprintf(stderr,
                             "HANG: worker %d has been in %s for more than %llu ms (seed %u)\n", w,
                             kCallNames[m_activities[w].call.load()], kCallBoundMs, Seed());
                std::fflush(stderr);
                ::TerminateProcess(::GetCurrentProcess(), 3);
            }
        }
    }

    std::array<Activity, kWorkers>& m_activities;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Everything the workers share: the graph, the filter's interfaces and the clocks to choose from.
struct Shared {
    ComPtr<IMediaControl> control;
    ComPtr<IMediaFilter> graphFilter;
    ComPtr<IBaseFilter> filter;
    ComPtr<IQeloFilterInterface> control2;
    ComPtr<IReferenceClock> filterClock;
    ComPtr<IReferenceClock> systemClock;
    ComPtr<IUnknown> identity;
    // State changes take it shared, so they still race each other; a clock choice takes it
    // alone, so that it can tell the graph is stopped and stays so.
    std::shared_mutex clockChoice;

    std::mutex failureLock;
    std::vector<std::string> failures;  // guarded by failureLock
    std::atomic<int> clockChanges{0};

    void Fail(int worker, Call call, const std::string& what) {
        std::lock_guard lock(failureLock);
        if (failures.size() < 30) {
            failures.push_back("worker " + std::to_string(worker) + " " +
                               kCallNames[static_cast<int>(call)] + ": " + what);
        }
    }
};

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

class Worker {
public:
    Worker(Shared& shared, int index, Activity& activity)
        : m_shared(shared), m_index(index), m_activity(activity), m_random(Seed() + index) {}

    void RunCalls() {
        ComInit com;
        std::discrete_distribution<int> pick(kCallWeights.begin(), kCallWeights.end());
        for (int i = 0; i < kCallsPerWorker; ++i) {
            const Call call = static_cast<Call>(pick(m_random));
            m_activity.call.store(static_cast<int>(call));
            m_activity.since.store(::GetTickCount64());
            Issue(call);
            m_activity.since.store(0);
            if (call == Call::Run && m_random() % 2 == 0) {
                ::Sleep(1 + m_random() % kLongestRunPauseMs);
            } else if (m_random() % kPauseOneCallIn == 0) {
                ::Sleep(1 + m_random() % kLongestPauseMs);
            }
        }
    }

private:
    void Issue(Call call) {
        switch (call) {
            case Call::Pause:
            case Call::Run:
            case Call::Stop:
                return ChangeState(call);
            case Call::SetProperty:
                return SetProperty();
            case Call::GetProperty:
                return GetProperty();
            case Call::SetSyncSource:
                return ChooseClock();
            case Call::QueryInterface:
                return Query();
            case Call::EnumPins:
                return EnumeratePins();
            case Call::GetTime:
                return ReadTime();
        }
    }

    void Expect(bool ok, Call call, const std::string& what) {
        if (!ok) m_shared.Fail(m_index, call, what);
    }

    void ChangeState(Call call) {
        std::shared_lock lock(m_shared.clockChoice);
        IMediaControl* control = m_shared.control.Get();
        const HRESULT hr = call == Call::Pause ? control->Pause()
                           : call == Call::Run ? control->Run()
                                               : control->Stop();
        Expect(SUCCEEDED(hr), call, Hex(hr));
    }

    void SetProperty() {
        const bool frames = m_random() % 8 != 0;
        if (!frames) {
            const ULONG other[] = {0, 1, 2, 4, 0xFFFFFFFF};
            const HRESULT hr = m_shared.control2->SetProperty(other[m_random() % 5], 480, 0);
            return Expect(hr == S_FALSE, Call::SetProperty, "another id: " + Hex(hr));
        }
        // From one frame up to buffers larger than the connection's, which the pin must clamp.
        const ULONG_PTR value = 1 + m_random() % 1200;
        const HRESULT hr =
            m_shared.control2->SetProperty(QELO_PROPERTY_FRAMES_PER_BUFFER, value, 0);
        Expect(hr == S_OK, Call::SetProperty, Hex(hr));
    }

    void GetProperty() {
        const ULONG id = m_random() % 4;
        ULONG value = 0xDEAD;
        const HRESULT hr = m_shared.control2->GetProperty(id, &value, 0);
        const HRESULT expectedHr = id == 2 ? S_FALSE : S_OK;
        // The frames per buffer in use change under other threads' calls: any count that makes
        // a buffer (SetProperty sets 1 to 1200 frames; unset, 10 ms of a format).
        const bool frames = id == QELO_PROPERTY_FRAMES_PER_BUFFER;
        const ULONG expected = id == 0 ? 2 : id == 1 ? 2 : 0xDEAD;
        const bool valueRight = frames ? value >= 1 && value != 0xDEAD : value == expected;
        Expect(hr == expectedHr && valueRight, Call::GetProperty,
               "id " + std::to_string(id) + ": " + Hex(hr) + ", " + std::to_string(value));
    }

    void ChooseClock() {
        std::unique_lock lock(m_shared.clockChoice);
        OAFilterState state = State_Running;
        if (m_shared.control->GetState(0, &state) != S_OK || state != State_Stopped) return;
        IReferenceClock* clocks[] = {m_shared.filterClock.Get(), m_shared.systemClock.Get(),
                                     nullptr};
        const HRESULT hr = m_shared.graphFilter->SetSyncSource(clocks[m_random() % 3]);
        Expect(hr == S_OK, Call::SetSyncSource, Hex(hr));
        ++m_shared.clockChanges;
    }

    void Query() {
        struct Case {
            const IID* iid;
            HRESULT expected;
        };
        static const Case cases[] = {
            {&IID_IBaseFilter, S_OK},
            {&IID_IMediaFilter, S_OK},
            {&IID_IPersist, S_OK},
            {&IID_IAMovieSetup, S_OK},
            {&IID_IReferenceClock, S_OK},
            {&IID_IQeloFilterInterface, S_OK},
            {&__uuidof(IReferenceClockTimerControl), E_NOINTERFACE},
            {&IID_IPin, E_NOINTERFACE},
        };
        const Case& c = cases[m_random() % std::size(cases)];
        ComPtr<IUnknown> got;
        const HRESULT hr = m_shared.filter->QueryInterface(*c.iid, got.PutVoid());
        Expect(hr == c.expected && (SUCCEEDED(hr) == static_cast<bool>(got)), Call::QueryInterface,
               Hex(hr));
        if (!got) return;
        ComPtr<IUnknown> identity;
        got->QueryInterface(IID_IUnknown, identity.PutVoid());
        Expect(identity.Get() == m_shared.identity.Get(), Call::QueryInterface,
               "an interface with another identity");
    }

    void EnumeratePins() {
        ComPtr<IEnumPins> pins;
        HRESULT hr = m_shared.filter->EnumPins(pins.Put());
        if (FAILED(hr)) return Expect(false, Call::EnumPins, Hex(hr));
        ComPtr<IPin> pin;
        ComPtr<IPin> extra;
        hr = pins->Next(1, pin.Put(), nullptr);
        const HRESULT end = pins->Next(1, extra.Put(), nullptr);
        Expect(hr == S_OK && pin && end == S_FALSE && !extra, Call::EnumPins,
               "not exactly one pin: " + Hex(hr) + ", " + Hex(end));
        if (!pin) return;
        PIN_DIRECTION direction = PINDIR_INPUT;
        pin->QueryDirection(&direction);
        ComPtr<IAMPushSource> push;
        pin->QueryInterface(IID_IAMPushSource, push.PutVoid());
        REFERENCE_TIME latency = 0;
        if (push) push->GetLatency(&latency);
        Expect(direction == PINDIR_OUTPUT && latency == CQLSilenceSourceOutputPin::kLatency,
               Call::EnumPins, "pin direction or latency");
    }

    void ReadTime() {
        REFERENCE_TIME now = 0;
        const HRESULT hr = m_shared.filterClock->GetTime(&now);
        Expect(hr == S_OK || hr == S_FALSE, Call::GetTime, Hex(hr));
        Expect(now >= m_lastTime, Call::GetTime,
               std::to_string(now) + " after " + std::to_string(m_lastTime));
        m_lastTime = now;
    }

    Shared& m_shared;
    const int m_index;
    Activity& m_activity;
    std::mt19937 m_random;
    REFERENCE_TIME m_lastTime = 0;
};

}  // namespace

TEST(ReliabilityStateMachine, RandomConcurrentCallsKeepTheStreamSound) {
    std::printf("seed %u: %d workers x %d calls\n", Seed(), kWorkers, kCallsPerWorker);
    ComInit com;
    {
        CheckingCollector collector;
        CreatedFilter created = CreateSilenceFilter();
        ASSERT_TRUE(created.filter);
        TestGraph graph;
        ASSERT_EQ(graph.Build(created.filter.Get(), &collector), S_OK);

        Shared shared;
        ASSERT_EQ(graph.Graph()->QueryInterface(IID_IMediaControl, shared.control.PutVoid()), S_OK);
        ASSERT_EQ(graph.Graph()->QueryInterface(IID_IMediaFilter, shared.graphFilter.PutVoid()),
                  S_OK);
        shared.filter = created.filter;
        ASSERT_EQ(created.filter.As(&shared.control2), S_OK);
        ASSERT_EQ(created.filter.As(&shared.filterClock), S_OK);
        ASSERT_EQ(created.filter->QueryInterface(IID_IUnknown, shared.identity.PutVoid()), S_OK);
        ASSERT_EQ(::CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IReferenceClock, shared.systemClock.PutVoid()),
                  S_OK);

        std::array<Activity, kWorkers> activities;
        {
            Watchdog watchdog(activities);
            std::vector<Worker> workers;
            workers.reserve(kWorkers);  // the threads hold on to their worker
            for (int w = 0; w < kWorkers; ++w) workers.emplace_back(shared, w, activities[w]);
            std::vector<std::thread> threads;
            for (Worker& worker : workers) threads.emplace_back([&worker] { worker.RunCalls(); });
            for (std::thread& thread : threads) thread.join();

            // Whatever the storm left behind, the graph still streams.
            ASSERT_TRUE(SUCCEEDED(graph.Stop()));
            ASSERT_EQ(graph.SetClock(nullptr), S_OK);
            const size_t before = collector.Count();
            ASSERT_TRUE(SUCCEEDED(graph.Run()));
            EXPECT_TRUE(collector.WaitFor(before + 5, 10000));
            EXPECT_TRUE(SUCCEEDED(graph.Stop()));
        }
        std::printf("%zu samples in %zu activations, %d clock changes\n", collector.Count(),
                    collector.Activations(), shared.clockChanges.load());
        for (const std::string& failure : shared.failures) ADD_FAILURE() << failure;
        EXPECT_EQ(collector.ViolationCount(), 0u);
        for (const std::string& violation : collector.Violations()) ADD_FAILURE() << violation;
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}
