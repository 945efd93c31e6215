// A sink that treats the allocator it is told of as a tee does: for each sample it receives it
// takes another buffer from that same allocator, copies the data over, and only then lets both
// go (so its Receive may block). It offers an allocator of its own that grants at most one
// buffer, however many are asked, so a source that takes such an allocator at its word stalls at
// the first copy.
#pragma once

#include "tests/common/SinkFilter.h"

class CCopyingSinkPin : public qltest::CSinkPin {
public:
    CCopyingSinkPin(CBaseFilter* filter, CCritSec* lock);

    long Copied() const { return Received(); }

protected:
    // The same one at every request, made with the pin.
    ComPtr<IMemAllocator> OfferAllocator() override { return m_allocator; }
    HRESULT OnSample(IMediaSample* sample) override;

private:
    ComPtr<IMemAllocator> m_allocator;  // written once, in the constructor
};

using CCopyingSink = qltest::CSinkFilter<CCopyingSinkPin>;
