// CQLSilenceSource, the QL Silence Filter: a source filter with one silence output pin, its own
// performance-counter reference clock, and the private control interface. Every interface,
// the clock's and the private one's included, shares the filter's identity and count.
// Created by the module's class factory; called from the graph's and the host's threads.
#pragma once

#include "PerfCounterClock.h"
#include "QeloFilterInterfaceBase.h"
#include "QLSilenceSourceOutputPin.h"
#include "Source.h"

class CQLSilenceSource : public CSource, public CQeloFilterInterface {
public:
    // The class table's creation function. Stores E_OUTOFMEMORY and returns null when the filter
    // cannot be built; a filter whose clock could not start is returned with the clock's failure
    // code, for the class factory to delete.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    ~CQLSilenceSource() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // A live source cannot cue data while paused: it answers VFW_S_CANT_CUE then, so that the
    // graph does not wait for a first sample before it runs.
    STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;

    // Keeps the clock choice, and tells the pin, which paces against it.
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;

    // IQeloFilterInterface: properties 0 and 1 read 2 and 1; property 3 sets the sample frames
    // per buffer, of the format the pin streams in (4 bytes each in the default format).
    STDMETHODIMP GetProperty(ULONG id, ULONG* value, ULONG_PTR reserved) override;
    STDMETHODIMP SetProperty(ULONG id, ULONG_PTR value, ULONG_PTR reserved) override;

    CQLSilenceSourceOutputPin* OutputPin() const { return m_pPin; }

protected:
    CQLSilenceSource(LPUNKNOWN outer, HRESULT* phr);

private:
    CPerfCounterClock m_clock;
    // Not owned: the pin array owns it, and the destructor deletes it (DeletePins) while m_clock,
    // which it paces against, still exists.
    CQLSilenceSourceOutputPin* m_pPin = nullptr;
};
