/*
 * Implements the sink that the allocator tests connect to the test source. While connecting, the
 * source asks GetAllocator for an allocator and later reports its choice through NotifyAllocator;
 * both pointers are kept so that a test can compare them. While streaming, Receive runs on the
 * source's thread and the test reads the results from its own, hence the atomic counters and the
 * separate lock around the start times.
 */
#include "tests/baseclasses/TestSink.h"

#include <uuids.h>

#include <new>

namespace {

// {6A1C23C2-2F73-4E5A-9E41-52C9B4E0D002}
const CLSID CLSID_TestSink = {
    0x6A1C23C2, 0x2F73, 0x4E5A, {0x9E, 0x41, 0x52, 0xC9, 0xB4, 0xE0, 0xD0, 0x02}};

// An allocator that refuses every property request, so the source must fall back on its own.
class CRefusingAllocator : public CUnknown, public IMemAllocator {
public:
    CRefusingAllocator() : CUnknown(L"refusing allocator", nullptr) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The class has two bases, so the cast selects the interface pointer that the caller
        // expects.
        if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // This failure is what DecideBufferSize passes back, and it makes the source give up this
    // allocator.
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

CTestSink::CTestSink(Offer offer) : CBaseFilter(L"test sink", nullptr, &m_lock, CLSID_TestSink) {
    // The pin shares the filter's lock, so filter and pin state are guarded together.
    m_pin = new CTestSinkPin(this, &m_lock, offer);
}

CTestSink::~CTestSink() {
    // The filter owns its pin outright; the pin goes with the filter and not through a reference
    // count of its own.
    delete m_pin;
}

CBasePin* CTestSink::GetPin(int n) {
    return n == 0 ? m_pin : nullptr;
}

CTestSinkPin::CTestSinkPin(CTestSink* filter, CCritSec* lock, CTestSink::Offer offer)
    : CBasePin(L"test sink pin", filter, lock, nullptr, L"In", PINDIR_INPUT), m_offer(offer) {}

STDMETHODIMP CTestSinkPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // The output pin finds the sample interface through this query; other interfaces are left to
    // the base pin.
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTestSinkPin::EndOfStream() {
    ++m_endsOfStream;
    return S_OK;
}

STDMETHODIMP CTestSinkPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    switch (m_offer) {
        case CTestSink::Offer::None:
            // Leaves the output null, and the source then has to bring its own allocator.
            return VFW_E_NO_ALLOCATOR;
        case CTestSink::Offer::WineAllocator:
            ::CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, m_offered.PutVoid());
            break;
        case CTestSink::Offer::RefusingAllocator: {
            auto* refusing = new CRefusingAllocator;
            // A new object has no reference yet; the query gives m_offered the first one, which
            // keeps the allocator alive.
            refusing->NonDelegatingQueryInterface(IID_IMemAllocator, m_offered.PutVoid());
            break;
        }
    }
    // The caller gets its own reference while m_offered keeps the pointer for later comparison.
    return m_offered.CopyTo(allocator);
}

STDMETHODIMP CTestSinkPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    m_notified = ComPtr<IMemAllocator>(allocator);
    return S_OK;
}

STDMETHODIMP CTestSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    // Alignment 0 asks the source to treat it as 1.
    props->cBuffers = 2;
    // The source writes its own buffer count and size over these, so only alignment and prefix
    // carry through to the request.
    props->cbBuffer = 0;
    props->cbAlign = 0;
    props->cbPrefix = 0;
    return S_OK;
}

STDMETHODIMP CTestSinkPin::Receive(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    // The result is not looked at: a sample without a time is recorded with start 0.
    sample->GetTime(&start, &stop);
    {
        CAutoLock lock(&m_startsLock);
        m_starts.push_back(start);
    }
    // Raised after the start time is stored, so whoever reads a count of n finds at least n
    // entries in Starts.
    ++m_received;
    return S_OK;
}

STDMETHODIMP CTestSinkPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    *processed = 0;
    for (long i = 0; i < count; ++i, ++*processed) Receive(samples[i]);
    return S_OK;
}

std::vector<REFERENCE_TIME> CTestSinkPin::Starts() const {
    // The copy is made under the lock, so the caller can walk it while samples still arrive.
    CAutoLock lock(&m_startsLock);
    return m_starts;
}
