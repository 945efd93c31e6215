// A sink whose input pin takes any audio type and discards what it receives, and which can hold
// the next QueryAccept asked of it until the test lets it go: the window in which a host's other
// threads act while the pin's SetFormat waits for the peer's answer.
#pragma once

#include "baseclasses/BaseFilter.h"
#include "baseclasses/BasePin.h"
#include "util/win/UniqueHandle.h"

#include <atomic>

class CHoldingSinkPin : public CBasePin, public IMemInputPin {
public:
    CHoldingSinkPin(CBaseFilter* filter, CCritSec* lock);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Once HoldNextQueryAccept was called, the next call signals WaitUntilHeld and waits for LetGo
    // (at most the hang bound) before it answers.
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    void HoldNextQueryAccept() { m_holdNext.store(true); }
    bool WaitUntilHeld(DWORD timeoutMs) { return m_held.Wait(timeoutMs); }
    void LetGo() { m_release.Set(); }

    HRESULT CheckMediaType(const CMediaType* mt) override;
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    // IMemInputPin: no allocator of its own; every sample is taken and dropped.
    STDMETHODIMP GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample*) override { return S_OK; }
    STDMETHODIMP ReceiveMultiple(IMediaSample**, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

private:
    std::atomic<bool> m_holdNext{false};
    CAMEvent m_held;
    CAMEvent m_release;
};

class CHoldingSink : public CBaseFilter {
public:
    CHoldingSink();

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    CHoldingSinkPin* Pin() { return &m_pin; }

private:
    CCritSec m_lock;
    CHoldingSinkPin m_pin{this, &m_lock};  // after the lock it runs under
};
