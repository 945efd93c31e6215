// CBaseFilter: IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup over a set of pins
// that a derived class supplies. State changes, the clock choice and pin lookups all run under
// the one filter lock given at construction; called from the graph's and the host's threads.
#pragma once

#include "ComPtr.h"
#include "CritSec.h"
#include "Unknown.h"

#include <dshow.h>

#include <atomic>
#include <string>

class CBasePin;
struct AMOVIESETUP_FILTER;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(const wchar_t* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid,
                HRESULT* phr = nullptr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* clsid) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* vendorInfo) override;

    // IAMovieSetup: registration goes through the module's exports; a filter object without
    // setup data has nothing to register.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // Pins, 0 to GetPinCount() - 1; the derived class owns them. Called under the filter lock.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    // Changes whenever the pin set changes, so enumerators notice.
    virtual LONG GetPinVersion() { return m_pinVersion.load(std::memory_order_acquire); }
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // Stream time of the graph clock: now minus the start handed to Run.
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);

    // Sends an event to the graph's event sink; E_NOTIMPL outside a graph. Takes no lock.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

    bool IsStopped() const { return m_State == State_Stopped; }
    bool IsActive() const { return m_State != State_Stopped; }
    CCritSec* FilterLock() const { return m_pLock; }

protected:
    void IncrementPinVersion() { m_pinVersion.fetch_add(1, std::memory_order_acq_rel); }

    CCritSec* const m_pLock;               // the filter lock; owned by the derived class
    FILTER_STATE m_State = State_Stopped;  // guarded by m_pLock
    REFERENCE_TIME m_tStart = 0;           // guarded by m_pLock: stream time zero of this run
    ComPtr<IReferenceClock> m_pClock;      // guarded by m_pLock: the graph's clock, or none

private:
    const CLSID m_clsid;
    // Not counted: the graph holds the filter, and counting it back would make a cycle.
    IFilterGraph* m_pGraph = nullptr;  // guarded by m_pLock
    // Not counted, same reason. Atomic rather than locked: the streaming thread reports events
    // while Stop may hold the filter lock waiting for that thread.
    std::atomic<IMediaEventSink*> m_pSink{nullptr};
    std::wstring m_name;  // guarded by m_pLock: the name the graph gave us
    std::atomic<LONG> m_pinVersion{1};
};
