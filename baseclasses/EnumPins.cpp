/*
 * Walks a filter's pins or a pin's media types for a COM client, with one position per enumerator.
 * Each enumerator holds the version number its owner had when it was made or last reset. Next,
 * Skip and Clone compare that number with the current one and refuse once they differ, until Reset
 * takes the new number and starts again at the first item. The templates at the top do the
 * interface lookup, release and handing out for both enumerators.
 */
#include "EnumPins.h"

#include "BaseFilter.h"
#include "BasePin.h"

#include <new>

namespace {

template <class Interface>
HRESULT QueryEnumerator(Interface* self, REFIID own, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == own) return GetInterface(self, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

template <class Enumerator>
ULONG ReleaseEnumerator(Enumerator* self, std::atomic<LONG>& count) {
    // The count comes from the subtraction's own result, since another thread's release may have
    // deleted the object before m_cRef could be read again.
    const LONG remaining = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) delete self;
    return static_cast<ULONG>(remaining);
}

// Hands out a freshly made enumerator with one reference.
template <class Interface, class Enumerator>
HRESULT HandOut(Enumerator* made, Interface** ppEnum) {
    *ppEnum = made;
    if (!made) return E_OUTOFMEMORY;
    // The constructor leaves the count at zero, so this reference is the caller's.
    made->AddRef();
    return S_OK;
}

}  // namespace

// A clone takes the source's version rather than the filter's current one, so a clone of a stale
// position is stale too.
CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* from)
    : CBaseObject(L"pin enumerator"),
      m_filterRef(static_cast<IBaseFilter*>(filter)),
      m_pFilter(filter),
      m_position(from ? from->m_position : 0),
      m_version(from ? from->m_version : filter->GetPinVersion()) {}

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    return QueryEnumerator(static_cast<IEnumPins*>(this), IID_IEnumPins, riid, ppv);
}
STDMETHODIMP_(ULONG) CEnumPins::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}
STDMETHODIMP_(ULONG) CEnumPins::Release() {
    return ReleaseEnumerator(this, m_cRef);
}

bool CEnumPins::OutOfSync() const {
    return m_version != m_pFilter->GetPinVersion();
}

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    // Only a request for a single item can do without the count, because S_OK or S_FALSE then says
    // it all.
    if (count != 1 && !fetched) return E_INVALIDARG;
    if (fetched) *fetched = 0;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    CAutoLock lock(m_pFilter->FilterLock());
    ULONG got = 0;
    // With 3 pins, position 2 and count 2, one pin is handed out, fetched becomes 1 and the result
    // is S_FALSE.
    while (got < count && m_position < m_pFilter->GetPinCount()) {
        IPin* pin = m_pFilter->GetPin(m_position++);
        pin->AddRef();
        pins[got++] = pin;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count) {
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    CAutoLock lock(m_pFilter->FilterLock());
    const int left = m_pFilter->GetPinCount() - m_position;
    // All or nothing: with 3 pins at position 1, Skip(2) moves to 3, while Skip(3) fails and stays
    // at 1. The 64-bit comparison keeps a huge count from turning negative.
    if (static_cast<LONG64>(count) > left) return S_FALSE;
    m_position += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    m_version = m_pFilter->GetPinVersion();
    m_position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    return HandOut(new (std::nothrow) CEnumPins(m_pFilter, this), ppEnum);
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* from)
    : CBaseObject(L"media type enumerator"),
      m_pinRef(static_cast<IPin*>(pin)),
      m_pPin(pin),
      m_position(from ? from->m_position : 0),
      m_version(from ? from->m_version : pin->GetMediaTypeVersion()) {}

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    return QueryEnumerator(static_cast<IEnumMediaTypes*>(this), IID_IEnumMediaTypes, riid, ppv);
}
STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}
STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    return ReleaseEnumerator(this, m_cRef);
}

bool CEnumMediaTypes::OutOfSync() const {
    return m_version != m_pPin->GetMediaTypeVersion();
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) return E_POINTER;
    if (count != 1 && !fetched) return E_INVALIDARG;
    if (fetched) *fetched = 0;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count) {
        CMediaType mt;
        // Tests for S_OK exactly, as the end of the list may be reported with a success code.
        if (m_pPin->GetMediaType(m_position, &mt) != S_OK) break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        if (!copy) break;
        // Moves on only once the copy exists, so a type that could not be copied is not passed
        // over.
        ++m_position;
        types[got++] = copy;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // Types are fetched one by one to find the end, so a failed skip keeps its progress: with 3
    // types at position 1, Skip(3) returns S_FALSE at position 3.
    for (; count > 0; --count) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_position, &mt) != S_OK) return S_FALSE;
        ++m_position;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_version = m_pPin->GetMediaTypeVersion();
    m_position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    return HandOut(new (std::nothrow) CEnumMediaTypes(m_pPin, this), ppEnum);
}
