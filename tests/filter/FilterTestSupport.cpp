#include "FilterTestSupport.h"

CreatedFilter CreateSilenceFilter() {
    CreatedFilter created;
    HRESULT hr = E_FAIL;
    CUnknown* object = CQLSilenceSource::CreateInstance(nullptr, &hr);
    if (!object || FAILED(hr)) return created;
    created.object = static_cast<CQLSilenceSource*>(object);
    object->NonDelegatingQueryInterface(IID_IBaseFilter, created.filter.PutVoid());
    return created;
}

ULONG FilterRefCount(IBaseFilter* filter) {
    filter->AddRef();
    return filter->Release();
}

STDMETHODIMP ManualClock::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
        *ppv = static_cast<IReferenceClock*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP ManualClock::GetTime(REFERENCE_TIME* t) {
    if (!t) return E_POINTER;
    *t = m_now.load();
    return S_OK;
}

STDMETHODIMP ManualClock::AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR* cookie) {
    if (cookie) *cookie = 0;
    return E_NOTIMPL;
}

STDMETHODIMP ManualClock::AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE,
                                         DWORD_PTR* cookie) {
    if (cookie) *cookie = 0;
    return E_NOTIMPL;
}

STDMETHODIMP GrantingAllocator::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
        *ppv = static_cast<IMemAllocator*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP GrantingAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                              ALLOCATOR_PROPERTIES* actual) {
    ++calls;
    requested = *request;
    if (FAILED(m_refusal)) return m_refusal;
    *actual = *request;
    actual->cbBuffer = std::min(request->cbBuffer, m_cap);
    return S_OK;
}
