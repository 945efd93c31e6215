/*
 * Creates the filter under test and implements the helpers the tests surround it with: clocks that
 * can be set, shifted or made to fail, an allocator that records and limits requests, and a
 * watchdog that ends a hung process. The clocks and the allocator hand out interface pointers
 * without adding a reference, so each must outlive its users.
 */
#include "tests/filter/FilterTestSupport.h"

#include <cstdio>

CreatedFilter CreateSilenceFilter() {
    CreatedFilter created;
    HRESULT hr = E_FAIL;
    CUnknown* object = CQLSilenceSource::CreateInstance(nullptr, &hr);
    if (!object || FAILED(hr)) return created;
    created.object = static_cast<CQLSilenceSource*>(object);
    // This query takes the reference that keeps the filter alive; created.object is a plain
    // pointer, valid only as long as that. After a failed creation both stay as constructed, so
    // callers test the filter first.
    object->NonDelegatingQueryInterface(IID_IBaseFilter, created.filter.PutVoid());
    return created;
}

ULONG FilterRefCount(IBaseFilter* filter) {
    filter->AddRef();
    // Release returns the count after its decrement, so the pair reads it unchanged: 2 goes to 3
    // and back to 2.
    return filter->Release();
}

STDMETHODIMP StackClock::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
        *ppv = static_cast<IReferenceClock*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP StackClock::AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR* cookie) {
    if (cookie) *cookie = 0;
    return E_NOTIMPL;
}

STDMETHODIMP StackClock::AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE,
                                        DWORD_PTR* cookie) {
    if (cookie) *cookie = 0;
    return E_NOTIMPL;
}

STDMETHODIMP ManualClock::GetTime(REFERENCE_TIME* t) {
    if (!t) return E_POINTER;
    *t = m_now.load();
    return S_OK;
}

REFERENCE_TIME PerformanceCounterTime() {
    LARGE_INTEGER count, frequency;
    ::QueryPerformanceCounter(&count);
    ::QueryPerformanceFrequency(&frequency);
    constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;
    // Whole seconds and remainder are scaled separately, because count times 10,000,000 would
    // overflow 64 bits after about 25 hours at 10 MHz. With 7,500,000 counts at 3 MHz, 2 s give
    // 20,000,000 and the remaining 1,500,000 counts give 5,000,000.
    return count.QuadPart / frequency.QuadPart * kUnitsPerSecond +
           count.QuadPart % frequency.QuadPart * kUnitsPerSecond / frequency.QuadPart;
}

STDMETHODIMP OffsetClock::GetTime(REFERENCE_TIME* t) {
    if (!t) return E_POINTER;
    *t = PerformanceCounterTime() + m_offset.load();
    return S_OK;
}

STDMETHODIMP FaultyClock::GetTime(REFERENCE_TIME* t) {
    if (!t) return E_POINTER;
    constexpr REFERENCE_TIME kHour = REFERENCE_TIME{3600} * 10'000'000;
    // The added day keeps a reading an hour behind positive even just after boot.
    const REFERENCE_TIME now = PerformanceCounterTime() + 24 * kHour;
    const Schedule schedule = m_schedule.load();
    // Readings are counted only while a schedule is set, and the number passed is already
    // incremented.
    const Reading reading = schedule ? schedule(++m_armedReadings) : Reading::True;
    switch (reading) {
        case Reading::Fails:
            return E_FAIL;
        case Reading::HourAhead:
            *t = now + kHour;
            return S_OK;
        case Reading::HourBehind:
            *t = now - kHour;
            return S_OK;
        case Reading::True:
            break;
    }
    *t = now;
    return S_OK;
}

HangWatchdog::HangWatchdog(DWORD boundMs) : m_boundMs(boundMs), m_thread([this] { Patrol(); }) {}

HangWatchdog::~HangWatchdog() {
    m_done.store(true);
    m_thread.join();
}

void HangWatchdog::Patrol() {
    while (!m_done.load()) {
        ::Sleep(50);
        const ULONGLONG since = m_since.load();
        // Zero means that no call is being watched.
        if (since == 0 || ::GetTickCount64() - since <= m_boundMs) continue;
        std::fprintf(stderr, "HANG: %s has not returned within %lu ms\n", m_what.load(),
                     static_cast<unsigned long>(m_boundMs));
        // TerminateProcess skips the runtime's exit work, so the message is flushed first.
        std::fflush(stderr);
        ::TerminateProcess(::GetCurrentProcess(), 3);
    }
}

STDMETHODIMP GrantingAllocator::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
        *ppv = static_cast<IMemAllocator*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP GrantingAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                              ALLOCATOR_PROPERTIES* actual) {
    // Recorded before the refusal, so a test can see what was asked even when nothing is granted.
    ++calls;
    requested = *request;
    if (FAILED(m_refusal)) return m_refusal;
    *actual = *request;
    actual->cbBuffer = std::min(request->cbBuffer, m_cap);
    actual->cBuffers = std::min(request->cBuffers, m_maxBuffers);
    return S_OK;
}

CMediaType ConnectionTypeOf(IPin* pin) {
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(pin->ConnectionMediaType(&mt), S_OK);
    CMediaType copy(mt);
    // The CMediaType holds its own copy of the format block, so this one can be freed.
    FreeMediaType(mt);
    return copy;
}
