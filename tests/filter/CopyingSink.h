// A sink that treats the allocator it is told of as a tee does: for each sample it receives it
// takes another buffer from that same allocator, copies the data over, and only then lets both
// go. It offers an allocator of its own that grants at most one buffer, however many are asked,
// so a source that takes such an allocator at its word stalls at the first copy.
#pragma once

#include "baseclasses/BaseFilter.h"
#include "baseclasses/BasePin.h"
#include "util/win/ComPtr.h"

#include <atomic>

class CCopyingSinkPin : public CBasePin, public IMemInputPin {
public:
    CCopyingSinkPin(CBaseFilter* filter, CCritSec* lock);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

    IMemAllocator* Offered() const { return m_offered.Get(); }
    IMemAllocator* Notified() const { return m_notified.Get(); }
    long Copied() const { return m_copied.load(); }

private:
    ComPtr<IMemAllocator> m_offered;   // made with the pin, the same one at every request
    ComPtr<IMemAllocator> m_notified;  // under the filter lock, at connection
    std::atomic<long> m_copied{0};
};

class CCopyingSink : public CBaseFilter {
public:
    CCopyingSink();

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    CCopyingSinkPin* Pin() { return &m_pin; }

private:
    CCritSec m_lock;
    CCopyingSinkPin m_pin{this, &m_lock};  // after the lock it runs under
};
