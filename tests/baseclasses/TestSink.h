// A minimal renderer-less sink for the allocator tests: one input pin with IMemInputPin that
// offers an allocator of its choosing (Wine's memory allocator, or one that refuses every
// property request) and records the samples it receives.
#pragma once

#include "baseclasses/BaseFilter.h"
#include "baseclasses/BasePin.h"

#include <atomic>
#include <vector>

class CTestSinkPin;

class CTestSink : public CBaseFilter {
public:
    enum class Offer { None, WineAllocator, RefusingAllocator };
    explicit CTestSink(Offer offer);
    ~CTestSink() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    CTestSinkPin* Pin() const { return m_pin; }

private:
    CCritSec m_lock;
    CTestSinkPin* m_pin;  // owned
};

class CTestSinkPin : public CBasePin, public IMemInputPin {
public:
    CTestSinkPin(CTestSink* filter, CCritSec* lock, CTestSink::Offer offer);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP EndOfStream() override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

    IMemAllocator* Offered() const { return m_offered.Get(); }
    IMemAllocator* Notified() const { return m_notified.Get(); }
    long Received() const { return m_received.load(); }
    long EndsOfStream() const { return m_endsOfStream.load(); }
    std::vector<REFERENCE_TIME> Starts() const;

private:
    const CTestSink::Offer m_offer;
    ComPtr<IMemAllocator> m_offered;   // under the filter lock, at connection
    ComPtr<IMemAllocator> m_notified;  // under the filter lock, at connection
    std::atomic<long> m_received{0};
    std::atomic<long> m_endsOfStream{0};
    mutable CCritSec m_startsLock;
    std::vector<REFERENCE_TIME> m_starts;  // guarded by m_startsLock
};
