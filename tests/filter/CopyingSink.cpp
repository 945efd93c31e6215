#include "tests/filter/CopyingSink.h"

#include "baseclasses/MemAllocator.h"

#include <algorithm>
#include <cstring>

namespace {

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

CCopyingSinkPin::CCopyingSinkPin(CBaseFilter* filter, CCritSec* lock)
    : CSinkPin(filter, lock, Blocking::Yes) {
    auto* offered = new COneBufferAllocator;
    offered->NonDelegatingQueryInterface(IID_IMemAllocator, m_allocator.PutVoid());
}

// Waits for a second buffer while the source still holds the first: the allocator must hold two.
HRESULT CCopyingSinkPin::OnSample(IMediaSample* sample) {
    const ComPtr<IMemAllocator> allocator = NotifiedAllocator();
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    ComPtr<IMediaSample> copy;
    if (HRESULT hr = allocator->GetBuffer(copy.Put(), nullptr, nullptr, 0); FAILED(hr)) {
        return hr;  // decommitted: the source is stopping
    }
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    sample->GetPointer(&from);
    copy->GetPointer(&to);
    const LONG length = std::min(sample->GetActualDataLength(), copy->GetSize());
    std::memcpy(to, from, static_cast<size_t>(length));
    copy->SetActualDataLength(length);
    return S_OK;
}
