// CBaseOutputPin: an output pin that delivers through the downstream pin's IMemInputPin, with
// allocator negotiation at connection (the downstream allocator first, then our own) and the
// allocator committed while the pin is active.
#pragma once

#include "baseclasses/BasePin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   const wchar_t* pinName);

    // Sizes the allocator's buffers; the derived pin decides.
    // Both at connection, under the filter lock.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
        REQUIRES(m_pFilterLock) = 0;
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator)
        REQUIRES(m_pFilterLock);
    // Our own allocator, with one reference, for downstream pins that offer none.
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    // Blocks until the allocator has a free sample (fails once it is decommitted).
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* stop, DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    HRESULT CheckConnect(IPin* pin) REQUIRES(m_pFilterLock) override;
    HRESULT CompleteConnect(IPin* receivePin) REQUIRES(m_pFilterLock) override;
    HRESULT BreakConnect() REQUIRES(m_pFilterLock) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // An output pin receives no stream control from upstream.
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

protected:
    // Both guarded by the filter lock while connecting; read without it by the streaming thread,
    // which runs only between Active and Inactive, while the connection cannot change.
    ComPtr<IMemAllocator> m_pAllocator;
    ComPtr<IMemInputPin> m_pInputPin;

private:
    HRESULT TryAllocator(IMemInputPin* pin, IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
        REQUIRES(m_pFilterLock);
};
