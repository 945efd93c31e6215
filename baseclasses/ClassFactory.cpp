#include "baseclasses/ClassFactory.h"

#include <new>

std::atomic<LONG> CClassFactory::s_cLocked{0};

CClassFactory::CClassFactory(const CFactoryTemplate* entry)
    : CBaseObject(L"Class factory"), m_pEntry(entry) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        return GetInterface(static_cast<IClassFactory*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
    return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1;
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    const ULONG remaining = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) delete this;
    return remaining;
}

namespace {

// The class's creation function must not let an exception out through the COM boundary.
CUnknown* CreateObject(const CFactoryTemplate& entry, IUnknown* outer, HRESULT* phr) {
    try {
        return entry.CreateInstance(outer, phr);
    } catch (const std::bad_alloc&) {
        *phr = E_OUTOFMEMORY;
    } catch (...) {
        *phr = E_UNEXPECTED;
    }
    return nullptr;
}

}  // namespace

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object is only useful to its outer object through its inner unknown.
    if (outer && riid != IID_IUnknown) return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown* object = CreateObject(*m_pEntry, outer, &hr);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // Never referenced: the factory still owns it and deletes it directly.
        delete object;
        return hr;
    }
    // The query takes its own reference; ours keeps the object alive across it, and dropping
    // it destroys an object whose query failed.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    if (lock) {
        s_cLocked.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }
    // An unmatched unlock must not drive the count below zero, or the module could never unload.
    LONG count = s_cLocked.load(std::memory_order_relaxed);
    while (count > 0 && !s_cLocked.compare_exchange_weak(count, count - 1)) {}
    return S_OK;
}

bool CClassFactory::IsLocked() {
    return s_cLocked.load(std::memory_order_acquire) > 0;
}
