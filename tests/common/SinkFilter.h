// A test's own downstream filter: one input pin with IMemInputPin, whose answers the test
// chooses by overriding a few hooks (the allocator offered and its requirements, the media types
// accepted, what to do with each sample: keep its stamp, copy it, hold it; whether Receive may
// block). The pin records the allocator it was offered and told of, and counts the samples taken
// and the ends of stream. Connection calls come on the graph's thread, samples on the source's
// streaming thread; the test reads the records from its own.
#pragma once

#include "baseclasses/BaseFilter.h"
#include "baseclasses/BasePin.h"
#include "util/win/ComPtr.h"
#include "util/win/CritSec.h"
#include "util/win/ThreadAnnotations.h"

#include <atomic>
#include <utility>

namespace qltest {

class CSinkPin : public CBasePin, public IMemInputPin {
public:
    enum class Blocking { No, Yes };  // what ReceiveCanBlock answers
    CSinkPin(CBaseFilter* filter, CCritSec* lock, Blocking blocking = Blocking::No);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Every media type is accepted unless a derived pin says otherwise.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP EndOfStream() override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    // OnSample's answer; a sample it took is counted.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    // Each sample through Receive, up to the first it refuses.
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override { return m_blocking == Blocking::Yes ? S_OK : S_FALSE; }

    // The allocator GetAllocator offered last, and the one NotifyAllocator was told of last.
    IMemAllocator* Offered() const;
    IMemAllocator* Notified() const;
    ComPtr<IMemAllocator> NotifiedAllocator() const;
    long Received() const { return m_received.load(); }
    long EndsOfStream() const { return m_endsOfStream.load(); }

protected:
    // The allocator to offer at this request; none (the default) answers VFW_E_NO_ALLOCATOR.
    virtual ComPtr<IMemAllocator> OfferAllocator() { return {}; }
    // What the pin does with a sample; a failure refuses it. Called on the streaming thread.
    virtual HRESULT OnSample(IMediaSample*) { return S_OK; }

private:
    const Blocking m_blocking;
    mutable CCritSec m_allocatorsLock;
    ComPtr<IMemAllocator> m_offered GUARDED_BY(m_allocatorsLock);
    ComPtr<IMemAllocator> m_notified GUARDED_BY(m_allocatorsLock);
    std::atomic<long> m_received{0};
    std::atomic<long> m_endsOfStream{0};
};

// {6A1C23C2-2F73-4E5A-9E41-52C9B4E0D002}
inline constexpr CLSID kSinkFilterClassId = {
    0x6A1C23C2, 0x2F73, 0x4E5A, {0x9E, 0x41, 0x52, 0xC9, 0xB4, 0xE0, 0xD0, 0x02}};

// The filter around one sink pin of type PinType, which is made with (filter, lock, args...).
// Made with new and held through its IBaseFilter, as COM objects are.
template <class PinType>
class CSinkFilter : public CBaseFilter {
public:
    template <class... Args>
    explicit CSinkFilter(Args&&... args)
        : CBaseFilter(L"test sink", nullptr, &m_lock, kSinkFilterClassId),
          m_pin(this, &m_lock, std::forward<Args>(args)...) {}

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    PinType* Pin() { return &m_pin; }

private:
    CCritSec m_lock;
    PinType m_pin;  // after the lock it runs under
};

}  // namespace qltest
