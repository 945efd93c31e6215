/*
 * Keeps a filter's stopped, paused or running state and carries each change to its connected pins,
 * which a derived class supplies through GetPinCount and GetPin. Run from stopped passes through
 * Pause, so pins get Active before Run. Stop differs in releasing the filter lock while the pins
 * wind down and in ending stopped even when a pin reports failure. Joining a graph stores
 * uncounted graph and sink pointers, and NotifyEvent later sends through that sink without a lock.
 */
#include "baseclasses/BaseFilter.h"

#include "baseclasses/BasePin.h"
#include "baseclasses/Enumerators.h"

#include <algorithm>
#include <cstring>
#include <new>

CBaseFilter::CBaseFilter(const wchar_t* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid,
                         HRESULT* phr)
    : CUnknown(name, outer, phr), m_pFilterLock(lock), m_clsid(clsid) {}

CBaseFilter::~CBaseFilter() = default;

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves
    // all three.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock change(&m_stateChangeLock);
    {
        CAutoLock lock(m_pFilterLock);
        // A second Stop waits on the state-change lock until the first is done, then finds the
        // filter stopped and returns here without telling the pins again.
        if (m_State == State_Stopped) return S_OK;
        m_stopping = true;
    }
    // A pin's Inactive waits for its streaming thread, which may be inside a delivery whose
    // code calls our getters: they take the filter lock, so it must be free meanwhile. The
    // state stays as it was until the pins have stopped, so no connection changes under them.
    const HRESULT result = StopPins();
    CAutoLock lock(m_pFilterLock);
    // Both fields change under one hold of the filter lock, so GetState cannot see a moment
    // between stopping and stopped.
    m_stopping = false;
    m_State = State_Stopped;
    return result;
}

HRESULT CBaseFilter::StopPins() {
    HRESULT result = S_OK;
    for (int i = 0;; ++i) {
        CBasePin* pin = nullptr;
        {
            CAutoLock lock(m_pFilterLock);
            if (i >= GetPinCount()) break;
            pin = GetPin(i);
            // The continue leaves the inner block too, so the filter lock is released before the
            // next pin is looked up.
            if (!pin->IsConnected()) continue;
        }
        // Every pin is told, even after one failed; the first failure is reported.
        HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

// Pause and Run tell each connected pin in turn and stop at the first that fails. (Stop tells
// every pin, without the filter lock: see StopPins.)
template <class Tell>
HRESULT CBaseFilter::TellConnectedPins(Tell tell) {
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        if (!pin->IsConnected()) continue;
        if (HRESULT hr = tell(pin); FAILED(hr)) return hr;
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock change(&m_stateChangeLock);
    CAutoLock lock(m_pFilterLock);
    HRESULT hr = S_OK;
    // A filter already paused matches neither branch: no pin is called and the result is S_OK.
    if (m_State == State_Stopped) {
        hr = TellConnectedPins([](CBasePin* pin) { return pin->Active(); });
    } else if (m_State == State_Running) {
        hr = TellConnectedPins([](CBasePin* pin) { return pin->Pause(); });
    }
    if (FAILED(hr)) return hr;
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock change(&m_stateChangeLock);
    CAutoLock lock(m_pFilterLock);
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Pause takes both locks again, which works because a critical section lets its owning
        // thread re-enter. It also moves the state to paused, so a pin that then fails in Run
        // leaves the filter paused, not stopped.
        if (HRESULT hr = Pause(); FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        const HRESULT hr = TellConnectedPins([tStart](CBasePin* pin) { return pin->Run(tStart); });
        if (FAILED(hr)) return hr;
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    if (m_stopping) {
        *state = State_Stopped;
        return VFW_S_STATE_INTERMEDIATE;
    }
    *state = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pFilterLock);
    m_pClock = ComPtr<IReferenceClock>(clock);
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    return m_pClock.CopyTo(clock);
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    return CEnumPins::Create(this, nullptr, ppEnum);
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (!id) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        // The pin's name doubles as its identifier, compared exactly and with case.
        if (std::wcscmp(pin->Name(), id) == 0)
            return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    // One place is kept for the terminator: achName holds 128 characters, so a 200-character name
    // is cut to 127 and the null goes to index 127.
    const size_t n = std::min(m_name.size(), std::size(info->achName) - 1);
    std::wmemcpy(info->achName, m_name.c_str(), n);
    info->achName[n] = L'\0';
    info->pGraph = m_pGraph;
    // The caller receives a counted graph pointer and must release it, although the filter's own
    // copy is uncounted.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_pFilterLock);
    m_pGraph = graph;
    IMediaEventSink* uncountedSink = nullptr;
    // A null graph means leaving: the sink stays null here, so the store below clears the old one
    // and later events return E_NOTIMPL.
    if (graph) {
        ComPtr<IMediaEventSink> sink;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, sink.PutVoid()))) {
            uncountedSink = sink.Get();  // the reference goes with `sink`
        }
    }
    m_pSink.store(uncountedSink, std::memory_order_release);
    m_name = name ? name : L"";
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* vendorInfo) {
    if (!vendorInfo) return E_POINTER;
    *vendorInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() {
    return GetSetupData() ? E_NOTIMPL : S_FALSE;
}

STDMETHODIMP CBaseFilter::Unregister() {
    return GetSetupData() ? E_NOTIMPL : S_FALSE;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
    CAutoLock lock(m_pFilterLock);
    if (!m_pClock) return VFW_E_NO_CLOCK;
    if (HRESULT hr = m_pClock->GetTime(&rtStream); FAILED(hr)) return hr;
    // Both times are in units of 100 ns: a clock at 50,000,000 with a start of 30,000,000 gives
    // 20,000,000, two seconds into the run.
    rtStream -= m_tStart;
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = m_pSink.load(std::memory_order_acquire);
    if (!sink) return E_NOTIMPL;
    // Completion events name their sender, as the graph's completion counting expects.
    if (code == EC_COMPLETE && param2 == 0)
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}
