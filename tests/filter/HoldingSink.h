// A sink whose input pin takes any audio type and discards what it receives, and which can hold
// the next QueryAccept asked of it until the test lets it go: the window in which a host's other
// threads act while the pin's SetFormat waits for the peer's answer. It offers no allocator.
#pragma once

#include "tests/common/SinkFilter.h"
#include "util/win/UniqueHandle.h"

#include <atomic>

class CHoldingSinkPin : public qltest::CSinkPin {
public:
    CHoldingSinkPin(CBaseFilter* filter, CCritSec* lock) : CSinkPin(filter, lock) {}

    // Once HoldNextQueryAccept was called, the next call signals WaitUntilHeld and waits for LetGo
    // (at most the hang bound) before it answers.
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    void HoldNextQueryAccept() { m_holdNext.store(true); }
    bool WaitUntilHeld(DWORD timeoutMs) { return m_held.Wait(timeoutMs); }
    void LetGo() { m_release.Set(); }

    HRESULT CheckMediaType(const CMediaType* mt) override;

private:
    std::atomic<bool> m_holdNext{false};
    CAMEvent m_held;
    CAMEvent m_release;
};

using CHoldingSink = qltest::CSinkFilter<CHoldingSinkPin>;
