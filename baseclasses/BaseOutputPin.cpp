/*
 * Connects an output pin to a downstream input pin and moves samples through the allocator the two
 * agree on. CheckConnect obtains the peer's IMemInputPin, CompleteConnect settles the allocator
 * through it, and BreakConnect drops both. Active commits the allocator so that GetDeliveryBuffer
 * can hand out samples for Deliver; Inactive decommits it. Samples travel through IMemInputPin,
 * while end of stream, flushes and new segments go to the connected IPin.
 */
#include "baseclasses/BaseOutputPin.h"

#include "baseclasses/MemAllocator.h"

#include <new>

CBaseOutputPin::CBaseOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* phr, const wchar_t* pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    if (HRESULT hr = CBasePin::CheckConnect(pin); FAILED(hr)) return hr;
    ComPtr<IMemInputPin> input;
    if (FAILED(pin->QueryInterface(IID_IMemInputPin, input.PutVoid()))) return E_NOINTERFACE;
    m_pInputPin = std::move(input);
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    ComPtr<IMemAllocator> allocator;
    if (HRESULT hr = DecideAllocator(m_pInputPin.Get(), allocator.Put()); FAILED(hr)) return hr;
    m_pAllocator = std::move(allocator);
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    // Decommitting first makes a GetBuffer call still waiting for a sample fail rather than wait
    // on.
    if (m_pAllocator) m_pAllocator->Decommit();
    m_pAllocator = nullptr;
    m_pInputPin = nullptr;
    return S_OK;
}

HRESULT CBaseOutputPin::TryAllocator(IMemInputPin* pin, IMemAllocator* allocator,
                                     ALLOCATOR_PROPERTIES* props) {
    // The buffers are sized before the peer is told of the allocator, so it is notified only of
    // one whose size was accepted; FALSE says the samples are not read-only.
    if (HRESULT hr = DecideBufferSize(allocator, props); FAILED(hr)) return hr;
    return pin->NotifyAllocator(allocator, FALSE);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (!pin || !allocator) return E_POINTER;
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES props{};
    pin->GetAllocatorRequirements(&props);  // many pins have none to state
    // A peer that states nothing leaves the zeroed properties, and an alignment of 0 is no valid
    // request; 1 means that any address will do.
    if (props.cbAlign == 0) props.cbAlign = 1;

    ComPtr<IMemAllocator> theirs;
    // The tests run left to right: a missing allocator, a refused size or a refused notification
    // each drops through to our own allocator.
    if (SUCCEEDED(pin->GetAllocator(theirs.Put())) && theirs &&
        SUCCEEDED(TryAllocator(pin, theirs.Get(), &props))) {
        *allocator = theirs.Detach();
        return S_OK;
    }

    ComPtr<IMemAllocator> ours;
    if (HRESULT hr = InitAllocator(ours.Put()); FAILED(hr)) return hr;
    if (HRESULT hr = TryAllocator(pin, ours.Get(), &props); FAILED(hr)) return hr;
    *allocator = ours.Detach();
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    *allocator = nullptr;
    HRESULT hr = S_OK;
    auto* made = new (std::nothrow) CMemAllocator(L"output pin allocator", nullptr, &hr);
    if (!made) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // No reference has been handed out yet, so the object is deleted directly.
        delete made;
        return hr;
    }
    return made->NonDelegatingQueryInterface(IID_IMemAllocator,
                                             reinterpret_cast<void**>(allocator));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* stop, DWORD flags) {
    if (!m_pAllocator) return E_NOINTERFACE;
    return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin* peer = GetConnected();
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* peer = GetConnected();
    return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* peer = GetConnected();
    return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    IPin* peer = GetConnected();
    return peer ? peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}
