// Test support for the silence filter: direct creation (no registry), and small stand-ins for
// the graph's parts where a test needs control the real ones do not give (a clock whose time
// the test sets, an allocator that grants a chosen size).
#pragma once

#include "ComPtr.h"
#include "QLSilenceSource.h"

#include <dshow.h>

#include <atomic>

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
