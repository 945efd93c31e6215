// Test support for the silence filter: direct creation (no registry), and small stand-ins for
// the graph's parts where a test needs control the real ones do not give (a clock whose time
// the test sets, an allocator that grants a chosen size).
#pragma once

#include "ComPtr.h"
#include "QLSilenceSource.h"

#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <thread>

struct CreatedFilter {
    CQLSilenceSource* object = nullptr;  // kept alive by `filter`
    ComPtr<IBaseFilter> filter;
};

// Creates the filter as the class factory does, with no outer object.
CreatedFilter CreateSilenceFilter();

// The filter's current reference count, read as AddRef/Release report it.
ULONG FilterRefCount(IBaseFilter* filter);

// A reference clock whose time only the test moves. Lives on the test's stack: counts nothing.
class ManualClock : public IReferenceClock {
public:
    void Set(REFERENCE_TIME t) { m_now.store(t); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTime(REFERENCE_TIME* t) override;
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR* cookie) override;
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override;
    STDMETHODIMP Unadvise(DWORD_PTR) override { return S_OK; }

private:
    std::atomic<REFERENCE_TIME> m_now{0};
};

// A reference clock on the performance counter, a day ahead of it, whose readings go wrong on a
// schedule: once armed, reading k (counted from 1) is what the schedule says. Lives on the test's
// stack: counts nothing. Its advises are not implemented, so it suits graphs without a renderer.
class FaultyClock : public IReferenceClock {
public:
    enum class Reading { True, Fails, HourAhead, HourBehind };
    using Schedule = Reading (*)(uint64_t k);

    // Readings before this are all true: the graph reads the clock for its start time at Run.
    void Arm(Schedule schedule) { m_schedule.store(schedule); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // A failed reading leaves *t as it was.
    STDMETHODIMP GetTime(REFERENCE_TIME* t) override;
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR* cookie) override;
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override;
    STDMETHODIMP Unadvise(DWORD_PTR) override { return S_OK; }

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

// An allocator that grants at most `cap` bytes per buffer, or refuses every request.
class GrantingAllocator : public IMemAllocator {
public:
    explicit GrantingAllocator(LONG cap, HRESULT refusal = S_OK) : m_cap(cap), m_refusal(refusal) {}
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
};
