/*
 * Implements reference counting and identity for one object, plus the count of live objects in the
 * module. The reference count starts at 0, so a new object needs an AddRef before its first
 * Release. Without an outer object, the delegating calls come back to the non-delegating methods
 * here.
 */
#include "baseclasses/Unknown.h"

std::atomic<LONG> CBaseObject::s_cActiveObjects{0};

CBaseObject::CBaseObject(const wchar_t*) {
    s_cActiveObjects.fetch_add(1, std::memory_order_relaxed);
}

CBaseObject::~CBaseObject() {
    // Release order pairs with the acquire load in ObjectsActive: a reader that sees the lower
    // count also sees what the derived destructors did before it.
    s_cActiveObjects.fetch_sub(1, std::memory_order_release);
}

LONG CBaseObject::ObjectsActive() {
    return s_cActiveObjects.load(std::memory_order_acquire);
}

CUnknown::CUnknown(const wchar_t* name, IUnknown* outer, HRESULT*)
    : CBaseObject(name),
      m_pUnknown(outer ? outer
                       : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        return GetInterface(reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this)),
                            ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG CUnknown::NonDelegatingRelease() {
    const LONG remaining = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) {
        // A destructor that hands out and drops a reference to itself must not delete twice.
        m_cRef.store(1, std::memory_order_relaxed);
        // With the count at 1, an AddRef and Release during destruction go to 2 and back to 1,
        // never to 0.
        delete this;
        return 0;
    }
    return static_cast<ULONG>(remaining);
}

HRESULT GetInterface(IUnknown* pUnk, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}
