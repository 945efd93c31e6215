// CSource: a source filter whose pins are CSourceStream output pins. Its state lock is the filter
// lock; the pins enter its pin array when they are made and leave it when they are destroyed.
#pragma once

#include "BaseFilter.h"

#include <vector>

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(const wchar_t* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr = nullptr);
    // Deletes the pins still in the array.
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // Pin identifiers are 1-based decimal places in the pin array: "1" is the first pin.
    STDMETHODIMP FindPin(LPCWSTR id, IPin** ppPin) override;

    // Called by CSourceStream's constructor and destructor. AddPin can raise std::bad_alloc.
    HRESULT AddPin(CSourceStream* pin);
    HRESULT RemovePin(CSourceStream* pin);
    // The pin's 0-based place in the array, or -1.
    int FindPinNumber(const IPin* pin);

    // The filter lock (the base's m_pLock points at it), by the name the base's annotations use.
    CCritSec* pStateLock() RETURN_CAPABILITY(m_pLock) { return &m_cStateLock; }

protected:
    // Locked through m_pLock or pStateLock(), so that the analysis sees one lock.
    CCritSec m_cStateLock;
    std::vector<CSourceStream*> m_paStreams GUARDED_BY(m_pLock);  // the pins are owned
};
