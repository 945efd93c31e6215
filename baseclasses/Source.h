// CSource: a source filter whose pins are CSourceStream output pins. It holds the filter lock the
// base locks through m_pFilterLock, and owns its pins: they enter its pin array when they are made
// and leave it when they are destroyed, and whatever is still in it is deleted with the filter.
#pragma once

#include "baseclasses/BaseFilter.h"

#include <vector>

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(const wchar_t* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr = nullptr);
    // Deletes the pins still in the array (DeletePins).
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

protected:
    // Deletes every pin in the array, each without the filter lock (a pin's destructor waits for
    // its streaming thread). A derived filter whose pins use its own members calls this in its
    // destructor, so that the pins go before those members do.
    void DeletePins() EXCLUDES(m_pFilterLock);

    // The filter lock, guarding what the bases mark GUARDED_BY(m_pFilterLock): the filter's state
    // and clock, the pins' connections, the pin array. Locked only through the base's
    // m_pFilterLock or FilterLock(), so that the analysis sees one lock.
    CCritSec m_filterLock;
    std::vector<CSourceStream*> m_paStreams GUARDED_BY(m_pFilterLock);  // owned: see DeletePins
};
