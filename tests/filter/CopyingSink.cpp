/*
 * Copies each received sample into a second buffer drawn from the allocator that NotifyAllocator
 * stored last. GetAllocator only proposes the pin's own one-buffer allocator; the source may
 * settle on another. NotifyAllocator has to come before the first Receive, which uses the stored
 * pointer without a null check.
 */
#include "tests/filter/CopyingSink.h"

#include "baseclasses/MemAllocator.h"

#include <algorithm>
#include <cstring>

namespace {

// {3B0E54D1-7C2A-4F0B-A6D3-5E8C1F2B9A41}
const CLSID CLSID_CopyingSink = {
    0x3B0E54D1, 0x7C2A, 0x4F0B, {0xA6, 0xD3, 0x5E, 0x8C, 0x1F, 0x2B, 0x9A, 0x41}};

// Grants what is asked, but never more than one buffer.
class COneBufferAllocator : public CMemAllocator {
public:
    COneBufferAllocator() : CMemAllocator(L"one-buffer allocator", nullptr, nullptr) {}
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request,
                               ALLOCATOR_PROPERTIES* actual) override {
        if (!request) return E_POINTER;
        ALLOCATOR_PROPERTIES one = *request;
        // A request for 3 buffers becomes 1. The result code does not tell of the cut, so the
        // caller has to read the granted count in actual.
        one.cBuffers = std::min<LONG>(one.cBuffers, 1);
        return CMemAllocator::SetProperties(&one, actual);
    }
};

}  // namespace

CCopyingSink::CCopyingSink() : CBaseFilter(L"copying sink", nullptr, &m_lock, CLSID_CopyingSink) {}

CCopyingSinkPin::CCopyingSinkPin(CBaseFilter* filter, CCritSec* lock)
    : CBasePin(L"copying sink pin", filter, lock, nullptr, L"In", PINDIR_INPUT) {
    auto* offered = new COneBufferAllocator;
    // A new base-class object starts with no references; this query adds the first, which
    // m_offered then owns.
    offered->NonDelegatingQueryInterface(IID_IMemAllocator, m_offered.PutVoid());
}

STDMETHODIMP CCopyingSinkPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CCopyingSinkPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    return m_offered.CopyTo(allocator);
}

STDMETHODIMP CCopyingSinkPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    m_notified = ComPtr<IMemAllocator>(allocator);
    return S_OK;
}

// Waits for a second buffer while the source still holds the first: the allocator must hold two.
STDMETHODIMP CCopyingSinkPin::Receive(IMediaSample* sample) {
    ComPtr<IMediaSample> copy;
    if (HRESULT hr = m_notified->GetBuffer(copy.Put(), nullptr, nullptr, 0); FAILED(hr)) {
        return hr;  // decommitted: the source is stopping
    }
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    sample->GetPointer(&from);
    copy->GetPointer(&to);
    // The shorter of the two bounds the copy: 1920 bytes of data into a 960-byte buffer copies
    // 960.
    const LONG length = std::min(sample->GetActualDataLength(), copy->GetSize());
    std::memcpy(to, from, static_cast<size_t>(length));
    copy->SetActualDataLength(length);
    ++m_copied;
    return S_OK;
}

STDMETHODIMP CCopyingSinkPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    *processed = 0;
    // On failure the count stays at the samples finished before it: if the third of five fails, it
    // is 2.
    for (; *processed < count; ++*processed) {
        if (HRESULT hr = Receive(samples[*processed]); FAILED(hr)) return hr;
    }
    return S_OK;
}
