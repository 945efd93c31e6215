// Test support for the silence filter: direct creation (no registry), and small stand-ins for
// the graph's parts where a test needs control the real ones do not give (a clock whose time
// the test sets, an allocator that grants a chosen size).
#pragma once

#include "util/win/ComPtr.h"
#include "baseclasses/DeadlineWait.h"
#include "tests/common/GraphHelpers.h"
#include "tests/baseclasses/WaitMechanisms.h"
#include "filter/QLSilenceSource.h"

#include <dshow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct CreatedFilter {
    CQLSilenceSource* object = nullptr;  // kept alive by `filter`
    ComPtr<IBaseFilter> filter;
};

// Creates the filter as the class factory does, with no outer object.
CreatedFilter CreateSilenceFilter();

// The type `pin` is connected with; an unconnected pin fails the calling test.
CMediaType ConnectionTypeOf(IPin* pin);

// The filter's current reference count, read as AddRef/Release report it.
ULONG FilterRefCount(IBaseFilter* filter);

// A new filter's output pin, unconnected, for tests of what the pin itself answers.
class SilencePinFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_created = CreateSilenceFilter();
        ASSERT_TRUE(m_created.filter);
        m_pin = m_created.object->OutputPin();
        ASSERT_NE(m_pin, nullptr);
    }
    // The one type the pin offers.
    CMediaType Offered() {
        CMediaType mt;
        EXPECT_EQ(m_pin->GetMediaType(&mt), S_OK);
        return mt;
    }

    CreatedFilter m_created;
    CQLSilenceSourceOutputPin* m_pin = nullptr;
};

// A new filter, a graph to put it in and a collector for what reaches the Sample Grabber, for
// tests that build and run a graph around the filter. TearDown stops the graph and releases it
// and the filter, then checks that no object of the filter outlives them.
class SilenceGraphFixture : public ::testing::Test {
protected:
    void SetUp() override { NewFilter(); }
    void TearDown() override {
        m_graph->Stop();
        m_graph.reset();
        m_created = {};
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }
    // A new graph, an empty collector and a new filter in place of the present ones.
    void NewFilter() {
        m_graph = std::make_unique<TestGraph>();
        m_collector.Clear();
        m_created = CreateSilenceFilter();
        ASSERT_TRUE(m_created.filter);
    }

    ComInit m_com;
    CreatedFilter m_created;
    std::unique_ptr<TestGraph> m_graph;
    SampleCollector m_collector;
};

// The parts of a test's reference clock that do not tell time: it lives on the test's stack and
// counts nothing, answers IReferenceClock and IUnknown, and implements no advises, so it suits
// graphs without a renderer.
class StackClock : public IReferenceClock {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR* cookie) override;
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override;
    STDMETHODIMP Unadvise(DWORD_PTR) override { return S_OK; }

protected:
    ~StackClock() = default;
};

// A reference clock whose time only the test moves.
class ManualClock final : public StackClock {
public:
    void Set(REFERENCE_TIME t) { m_now.store(t); }
    STDMETHODIMP GetTime(REFERENCE_TIME* t) override;

private:
    std::atomic<REFERENCE_TIME> m_now{0};
};

// The performance counter in 100-ns units, plus an offset the test chooses: two of them are two
// clocks that run at the same rate but tell different times.
class OffsetClock final : public StackClock {
public:
    void SetOffset(REFERENCE_TIME offset) { m_offset.store(offset); }
    STDMETHODIMP GetTime(REFERENCE_TIME* t) override;

private:
    std::atomic<REFERENCE_TIME> m_offset{0};
};

// The performance counter in 100-ns units.
REFERENCE_TIME PerformanceCounterTime();

// A reference clock on the performance counter, a day ahead of it, whose readings go wrong on a
// schedule: once armed, reading k (counted from 1) is what the schedule says.
class FaultyClock final : public StackClock {
public:
    enum class Reading { True, Fails, HourAhead, HourBehind };
    using Schedule = Reading (*)(uint64_t k);

    // Readings before this are all true: the graph reads the clock for its start time at Run.
    void Arm(Schedule schedule) { m_schedule.store(schedule); }
    // A failed reading leaves *t as it was.
    STDMETHODIMP GetTime(REFERENCE_TIME* t) override;

private:
    std::atomic<Schedule> m_schedule{nullptr};
    std::atomic<uint64_t> m_armedReadings{0};
};

// Ends the test process with a message when a watched call lasts longer than its bound: a hung
// call cannot be unwound, and a test that waits for it would only hang the run.
class HangWatchdog {
public:
    explicit HangWatchdog(DWORD boundMs);
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

    template <class Call>
    HRESULT Watch(const char* what, Call&& call) {
        m_what.store(what);
        m_since.store(::GetTickCount64());
        const HRESULT hr = call();
        m_since.store(0);
        return hr;
    }

private:
    void Patrol();

    const DWORD m_boundMs;
    std::atomic<ULONGLONG> m_since{0};  // when the watched call began; 0 between calls
    std::atomic<const char*> m_what{""};
    std::atomic<bool> m_done{false};
    std::thread m_thread;  // last: starts once the fields above exist
};

// An allocator that grants at most `cap` bytes per buffer and `maxBuffers` buffers, or refuses
// every request.
class GrantingAllocator : public IMemAllocator {
public:
    explicit GrantingAllocator(LONG cap, HRESULT refusal = S_OK, LONG maxBuffers = LONG_MAX)
        : m_cap(cap), m_refusal(refusal), m_maxBuffers(maxBuffers) {}
    ALLOCATOR_PROPERTIES requested{};
    int calls = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request,
                               ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return E_NOTIMPL; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

private:
    const LONG m_cap;
    const HRESULT m_refusal;
    const LONG m_maxBuffers;
};
