// CBaseFilter: IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup over a set of pins
// that a derived class supplies. The filter's fields, the clock choice and pin lookups run under
// the filter lock given at construction; state changes are serialised by a lock of their own,
// so that Stop can wait for streaming threads without the filter lock, which code running on
// those threads may need. Called from the graph's and the host's threads.
#pragma once

#include "util/win/ComPtr.h"
#include "util/win/CritSec.h"
#include "baseclasses/Unknown.h"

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

    // IMediaFilter. Stop, Pause and Run take the state-change lock first, then the filter lock;
    // Stop tells the pins to stop with the filter lock released.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    // While a Stop is under way: State_Stopped and VFW_S_STATE_INTERMEDIATE, at once (waiting
    // could be waiting for the caller's own thread to end).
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
    virtual int GetPinCount() REQUIRES(m_pFilterLock) = 0;
    virtual CBasePin* GetPin(int n) REQUIRES(m_pFilterLock) = 0;
    // Changes whenever the pin set changes, so enumerators notice.
    virtual LONG GetPinVersion() { return m_pinVersion.load(std::memory_order_acquire); }
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // Stream time of the graph clock: now minus the start handed to Run.
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);

    // Sends an event to the graph's event sink; E_NOTIMPL outside a graph. Takes no lock.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

    // Under the filter lock. A filter being stopped is not stopped until its pins have stopped.
    bool IsStopped() const REQUIRES(m_pFilterLock) { return m_State == State_Stopped; }
    CCritSec* FilterLock() const RETURN_CAPABILITY(m_pFilterLock) { return m_pFilterLock; }

protected:
    void IncrementPinVersion() { m_pinVersion.fetch_add(1, std::memory_order_acq_rel); }

    // The filter lock: guards the filter's fields and its pins' connection state. Owned by the
    // derived class; FilterLock() hands it to the pins and enumerators.
    CCritSec* const m_pFilterLock;
    FILTER_STATE m_State GUARDED_BY(m_pFilterLock) = State_Stopped;  // written under both locks
    REFERENCE_TIME m_tStart GUARDED_BY(m_pFilterLock) = 0;           // stream time zero of this run
    ComPtr<IReferenceClock> m_pClock GUARDED_BY(m_pFilterLock);      // the graph's clock, or none

private:
    // Each connected pin's Inactive, the filter lock held only while a pin is looked up.
    HRESULT StopPins() EXCLUDES(m_pFilterLock);
    template <class Tell>
    HRESULT TellConnectedPins(Tell tell) REQUIRES(m_pFilterLock);

    // The state-change lock: serialises Stop, Pause and Run. Always taken before the filter lock:
    // a thread that holds the filter lock without it must not take it (Run re-enters it through
    // Pause, already holding both).
    CCritSec m_stateChangeLock;
    bool m_stopping GUARDED_BY(m_pFilterLock) = false;  // a Stop is waiting for the pins to stop
    const CLSID m_clsid;
    // Not counted: the graph holds the filter, and counting it back would make a cycle.
    IFilterGraph* m_pGraph GUARDED_BY(m_pFilterLock) = nullptr;
    // Not counted, same reason. Atomic rather than locked: the streaming thread reports events
    // while Stop may hold the filter lock waiting for that thread.
    std::atomic<IMediaEventSink*> m_pSink{nullptr};
    std::wstring m_name GUARDED_BY(m_pFilterLock);  // the name the graph gave us
    std::atomic<LONG> m_pinVersion{1};
};
