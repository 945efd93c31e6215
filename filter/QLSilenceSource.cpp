#include "filter/QLSilenceSource.h"

#include "filter/LogTags.h"
#include "log/Log.h"
#include "ids/QLSilenceSourceGuids.h"

#include <iterator>
#include <new>

CUnknown* WINAPI CQLSilenceSource::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    CQLSilenceSource* filter = nullptr;
    try {
        filter = new CQLSilenceSource(outer, &hr);
    } catch (const std::bad_alloc&) {
        // Whatever was built has been taken apart again; no exception crosses into COM.
        filter = nullptr;
    }
    if (phr) *phr = filter ? hr : E_OUTOFMEMORY;
    return filter;
}

// A clock that could not start its advise schedule fails the creation with its code (*phr).
CQLSilenceSource::CQLSilenceSource(LPUNKNOWN outer, HRESULT* phr)
    : CSource(nullptr, outer, CLSID_QLSilenceSource),
      m_clock(static_cast<IBaseFilter*>(this), phr),
      m_pPin(new CQLSilenceSourceOutputPin(phr, this, static_cast<IReferenceClock*>(&m_clock))) {}

CQLSilenceSource::~CQLSilenceSource() {
    // The pin stops its streaming thread and goes now, while the clock it paces against exists;
    // CSource's own destructor, which runs after the clock's, finds the pin array empty.
    DeletePins();
}

STDMETHODIMP CQLSilenceSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IReferenceClock) {
        LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                       L"%ls NonDelegatingQueryInterface(IID_IReferenceClock).", kFilterCallSite);
        return GetInterface(static_cast<IReferenceClock*>(&m_clock), ppv);
    }
    if (riid == IID_IQeloFilterInterface) {
        return GetInterface(static_cast<IQeloFilterInterface*>(this), ppv);
    }
    if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (riid == IID_IPersistPropertyBag) {
        return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
    }
    if (riid == IID_ISpecifyPropertyPages) {
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    }
    if (riid == IID_IAMFilterMiscFlags) {
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    }
    if (riid == IID_ISilenceSettingsAccess) {
        return GetInterface(static_cast<ISilenceSettingsAccess*>(this), ppv);
    }
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CQLSilenceSource::GetState(DWORD timeoutMs, FILTER_STATE* state) {
    HRESULT hr = CSource::GetState(timeoutMs, state);
    if (hr == S_OK && *state == State_Paused) return VFW_S_CANT_CUE;
    return hr;
}

STDMETHODIMP CQLSilenceSource::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pFilterLock);
    HRESULT hr = CSource::SetSyncSource(clock);
    if (SUCCEEDED(hr)) m_pPin->SetGraphClock(clock);
    return hr;
}

STDMETHODIMP CQLSilenceSource::GetProperty(ULONG id, ULONG* value, ULONG_PTR) {
    if (!value) return E_POINTER;
    // The read-only ids, QELO_PROPERTY_VERSION_MAJOR and _MINOR, in that order.
    constexpr ULONG kVersion[] = {QELO_INTERFACE_VERSION_MAJOR, QELO_INTERFACE_VERSION_MINOR};
    static_assert(QELO_PROPERTY_VERSION_MAJOR == 0 && QELO_PROPERTY_VERSION_MINOR == 1);
    if (id < std::size(kVersion)) {
        *value = kVersion[id];
        return S_OK;
    }
    if (id != QELO_PROPERTY_FRAMES_PER_BUFFER) return S_FALSE;
    // The count in use: the one set (kept, or capped, across a change of format), else 10 ms of
    // the stream's format.
    *value = m_pPin->BufferBytes() / m_pPin->StreamFormat().BlockAlign();
    return S_OK;
}

STDMETHODIMP CQLSilenceSource::SetProperty(ULONG id, ULONG_PTR value, ULONG_PTR) {
    if (id != QELO_PROPERTY_FRAMES_PER_BUFFER) return S_FALSE;
    // The low 32 bits are the frame count, as the interface has always read it.
    return m_pPin->SetFramesPerBuffer(static_cast<uint32_t>(value));
}
