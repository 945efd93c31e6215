// A minimal renderer-less sink for the allocator tests: the common sink pin offering an allocator
// of the test's choosing (Wine's memory allocator, or one that refuses every property request)
// and asking for two buffers with no alignment.
#pragma once

#include "tests/common/SinkFilter.h"

class CTestSinkPin : public qltest::CSinkPin {
public:
    enum class Offer { None, WineAllocator, RefusingAllocator };
    CTestSinkPin(CBaseFilter* filter, CCritSec* lock, Offer offer);

    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;

protected:
    // A new allocator at each request.
    ComPtr<IMemAllocator> OfferAllocator() override;

private:
    const Offer m_offer;
};

class CTestSink : public qltest::CSinkFilter<CTestSinkPin> {
public:
    using Offer = CTestSinkPin::Offer;
    explicit CTestSink(Offer offer) : CSinkFilter(offer) {}
};
