// Objects the clock tests share: an owner that holds a clock by value the way the filter does,
// and clocks whose counter a test sets or whose advise thread a test can observe.
#pragma once

#include "tests/baseclasses/AdviseHandles.h"
#include "util/win/ComPtr.h"
#include "clock/PerfCounterClock.h"
#include "baseclasses/Unknown.h"

#include <windows.h>
#include <strmif.h>

#include <atomic>

// Owns its clock as a member and hands out the clock's IReferenceClock, like the filter.
class CClockOwner : public CUnknown, public IPersist {
public:
    // Null when the owner could not be made; *phr tells why.
    static ComPtr<IPersist> Create(HRESULT* phr) {
        auto* owner = new CClockOwner(phr);
        owner->NonDelegatingAddRef();
        auto persist = ComPtr<IPersist>::Adopt(static_cast<IPersist*>(owner));
        if (FAILED(*phr)) return nullptr;
        return persist;
    }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
        if (riid == IID_IReferenceClock) {
            return GetInterface(static_cast<IReferenceClock*>(&m_clock), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = CLSID_NULL;
        return S_OK;
    }

private:
    explicit CClockOwner(HRESULT* phr)
        : CUnknown(L"clock owner", nullptr, phr), m_clock(static_cast<IPersist*>(this), phr) {}

    CPerfCounterClock m_clock;
};

// Counts at a chosen frequency; the test sets the counter.
class CScriptedClock : public CPerfCounterClock {
public:
    CScriptedClock(LONGLONG frequency, HRESULT* phr) : CPerfCounterClock(nullptr, phr, frequency) {}
    ~CScriptedClock() override { StopAdviseThread(); }

    std::atomic<LONGLONG> counter{0};  // read by the advise thread

protected:
    LONGLONG ReadCounter() override { return counter.load(); }
};

// The real counter; remembers the priority of the first other thread that reads it.
class CPriorityProbeClock : public CPerfCounterClock {
public:
    explicit CPriorityProbeClock(HRESULT* phr)
        : CPerfCounterClock(nullptr, phr), m_creator(::GetCurrentThreadId()) {}
    ~CPriorityProbeClock() override { StopAdviseThread(); }

    static constexpr int kUnseen = -1000;
    std::atomic<int> otherThreadPriority{kUnseen};

protected:
    LONGLONG ReadCounter() override {
        if (::GetCurrentThreadId() != m_creator && otherThreadPriority.load() == kUnseen) {
            otherThreadPriority.store(::GetThreadPriority(::GetCurrentThread()));
        }
        return CPerfCounterClock::ReadCounter();
    }

private:
    const DWORD m_creator;
};
