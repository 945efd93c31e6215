/*
 * Keeps the filter's ordered array of stream pins and finds a pin in it by index, by identifier
 * text or by address. A pin enters the array from its own constructor and leaves it from its own
 * destructor, so deleting a pin is also what shrinks the array. The array is read and changed
 * under the filter lock, and each change moves the pin version on.
 */
#include "baseclasses/Source.h"

#include "baseclasses/SourceStream.h"

#include <algorithm>
#include <string>

// CBaseFilter keeps only the address of m_filterLock, which is constructed before any use.
CSource::CSource(const wchar_t* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &m_filterLock, clsid, phr) {}

CSource::~CSource() {
    DeletePins();
}

void CSource::DeletePins() {
    for (;;) {
        CSourceStream* pin = nullptr;
        {
            CAutoLock lock(m_pFilterLock);
            if (m_paStreams.empty()) return;
            // The last pin is read afresh on each pass: its destructor calls RemovePin, without
            // which the loop would meet the same pointer again.
            pin = m_paStreams.back();
        }
        delete pin;  // its destructor takes it out of the array
    }
}

int CSource::GetPinCount() {
    CAutoLock lock(m_pFilterLock);
    return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(m_pFilterLock);
    if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
    return m_paStreams[n];
}

STDMETHODIMP CSource::FindPin(LPCWSTR id, IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (!id) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    for (size_t i = 0; i < m_paStreams.size(); ++i) {
        // The text must match exactly: with two pins, "2" finds index 1, while "02" and "3" are
        // not found.
        if (std::to_wstring(i + 1) == id) {
            return GetInterface(static_cast<IPin*>(m_paStreams[i]),
                                reinterpret_cast<void**>(ppPin));
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CSource::AddPin(CSourceStream* pin) {
    CAutoLock lock(m_pFilterLock);
    m_paStreams.push_back(pin);
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
    CAutoLock lock(m_pFilterLock);
    auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pin);
    if (it == m_paStreams.end()) return S_FALSE;
    m_paStreams.erase(it);
    IncrementPinVersion();
    return S_OK;
}

int CSource::FindPinNumber(const IPin* pin) {
    CAutoLock lock(m_pFilterLock);
    for (size_t i = 0; i < m_paStreams.size(); ++i) {
        if (static_cast<const IPin*>(m_paStreams[i]) == pin) return static_cast<int>(i);
    }
    return -1;
}
