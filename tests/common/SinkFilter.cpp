/*
 * An input pin for tests that takes the samples pushed into it, passes each to OnSample and counts
 * those accepted. It also remembers the allocator it offered and the one the upstream pin settled
 * on, both under one lock, so that a test can compare them.
 */
#include "tests/common/SinkFilter.h"

namespace qltest {

CSinkPin::CSinkPin(CBaseFilter* filter, CCritSec* lock, Blocking blocking)
    : CBasePin(L"test sink pin", filter, lock, nullptr, L"In", PINDIR_INPUT),
      m_blocking(blocking) {}

STDMETHODIMP CSinkPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSinkPin::EndOfStream() {
    ++m_endsOfStream;
    return S_OK;
}

STDMETHODIMP CSinkPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    // Obtained before the lock is taken, so the lock covers only the change of the stored pointer.
    ComPtr<IMemAllocator> offered = OfferAllocator();
    if (!offered) return VFW_E_NO_ALLOCATOR;
    CAutoLock lock(&m_allocatorsLock);
    m_offered = std::move(offered);
    return m_offered.CopyTo(allocator);
}

STDMETHODIMP CSinkPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    CAutoLock lock(&m_allocatorsLock);
    m_notified = ComPtr<IMemAllocator>(allocator);
    return S_OK;
}

STDMETHODIMP CSinkPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    const HRESULT hr = OnSample(sample);
    // Counted only after OnSample has returned, so a sample still being handled is not yet
    // included.
    if (SUCCEEDED(hr)) ++m_received;
    return hr;
}

STDMETHODIMP CSinkPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!processed || (count > 0 && !samples)) return E_POINTER;
    *processed = 0;
    for (; *processed < count; ++*processed) {
        // On a failure processed holds the number accepted before it: if the second of three
        // samples fails, it is 1.
        if (HRESULT hr = Receive(samples[*processed]); FAILED(hr)) return hr;
    }
    return S_OK;
}

IMemAllocator* CSinkPin::Offered() const {
    CAutoLock lock(&m_allocatorsLock);
    // A borrowed pointer, kept alive by the pin's own reference until another allocator is
    // offered.
    return m_offered.Get();
}

IMemAllocator* CSinkPin::Notified() const {
    CAutoLock lock(&m_allocatorsLock);
    return m_notified.Get();
}

ComPtr<IMemAllocator> CSinkPin::NotifiedAllocator() const {
    CAutoLock lock(&m_allocatorsLock);
    return m_notified;
}

}  // namespace qltest
