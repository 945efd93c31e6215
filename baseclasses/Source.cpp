#include "Source.h"

#include "SourceStream.h"

#include <algorithm>
#include <string>

// CBaseFilter keeps only the address of m_cStateLock, which is constructed before any use.
CSource::CSource(const wchar_t* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &m_cStateLock, clsid, phr) {}

CSource::~CSource() {
    // Each pin's destructor takes it out of the array.
    while (!m_paStreams.empty()) delete m_paStreams.back();
}

int CSource::GetPinCount() {
    CAutoLock lock(m_pLock);
    return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(m_pLock);
    if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
    return m_paStreams[n];
}

STDMETHODIMP CSource::FindPin(LPCWSTR id, IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (!id) return E_POINTER;
    CAutoLock lock(m_pLock);
    for (size_t i = 0; i < m_paStreams.size(); ++i) {
        if (std::to_wstring(i + 1) == id) {
            return GetInterface(static_cast<IPin*>(m_paStreams[i]),
                                reinterpret_cast<void**>(ppPin));
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CSource::AddPin(CSourceStream* pin) {
    CAutoLock lock(m_pLock);
    m_paStreams.push_back(pin);
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
    CAutoLock lock(m_pLock);
    auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pin);
    if (it == m_paStreams.end()) return S_FALSE;
    m_paStreams.erase(it);
    IncrementPinVersion();
    return S_OK;
}

int CSource::FindPinNumber(const IPin* pin) {
    CAutoLock lock(m_pLock);
    for (size_t i = 0; i < m_paStreams.size(); ++i) {
        if (static_cast<const IPin*>(m_paStreams[i]) == pin) return static_cast<int>(i);
    }
    return -1;
}
