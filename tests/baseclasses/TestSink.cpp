/*
 * Supplies the receiving side of an allocator negotiation. The pin's Offer, fixed at construction,
 * decides whether OfferAllocator hands over nothing, the system's memory allocator, or a local one
 * whose SetProperties fails, while GetAllocatorRequirements states what the pin would like.
 * Nothing is cached, so no allocator carries over from one request to the next.
 */
#include "tests/baseclasses/TestSink.h"

#include "baseclasses/Unknown.h"

#include <uuids.h>

namespace {

// An allocator that refuses every property request, so the source must fall back on its own.
class CRefusingAllocator : public CUnknown, public IMemAllocator {
public:
    CRefusingAllocator() : CUnknown(L"refusing allocator", nullptr) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override {
        return E_FAIL;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_FAIL; }
    STDMETHODIMP Commit() override { return VFW_E_SIZENOTSET; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return VFW_E_NOT_COMMITTED;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_FAIL; }
};

}  // namespace

CTestSinkPin::CTestSinkPin(CBaseFilter* filter, CCritSec* lock, Offer offer)
    : CSinkPin(filter, lock), m_offer(offer) {}

ComPtr<IMemAllocator> CTestSinkPin::OfferAllocator() {
    ComPtr<IMemAllocator> offered;
    switch (m_offer) {
        case Offer::None:
            break;
        case Offer::WineAllocator:
            ::CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, offered.PutVoid());
            break;
        case Offer::RefusingAllocator: {
            auto* refusing = new CRefusingAllocator;
            // A new CUnknown starts with a count of zero, so this query takes the first reference
            // and `offered` becomes the owner whose release frees the object.
            refusing->NonDelegatingQueryInterface(IID_IMemAllocator, offered.PutVoid());
            break;
        }
    }
    return offered;
}

STDMETHODIMP CTestSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    // Alignment 0 asks the source to treat it as 1.
    props->cBuffers = 2;
    // Zero states no wish for a size; CTestStream::DecideBufferSize overwrites count and size but
    // leaves alignment and prefix as they came.
    props->cbBuffer = 0;
    props->cbAlign = 0;
    props->cbPrefix = 0;
    return S_OK;
}
