#include "QLSilenceSourceOutputPin.h"

#include "LogTags.h"
#include "Log.h"
#include "Source.h"

#include <mmreg.h>
#include <uuids.h>

#include <algorithm>
#include <cstring>

CQLSilenceSourceOutputPin::CQLSilenceSourceOutputPin(HRESULT* phr, CSource* filter,
                                                     IReferenceClock* ownClock)
    : CSourceStream(nullptr, phr, filter, L"QL Silence Out"),
      m_hRunEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_pSilenceSource(filter),
      m_pOwnClock(ownClock) {
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                   L"Qelo Silence Pin is created successfully.");
}

CQLSilenceSourceOutputPin::~CQLSilenceSourceOutputPin() {
    // FillBuffer uses this object's members: the thread must end before they go.
    StopStreaming();
}

STDMETHODIMP CQLSilenceSourceOutputPin::QueryInterface(REFIID riid, void** ppv) {
    return NonDelegatingQueryInterface(riid, ppv);
}

// Every interface of the pin answers queries here, its own IUnknown too (the base's IUnknown
// table reaches this override), so all of them find the same set and COM's rules hold. A new pin
// interface belongs in this list and nowhere else: listed here it is found from IPin,
// IQualityControl and every other interface alike, and its counts go to the filter.
STDMETHODIMP CQLSilenceSourceOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMPushSource) return GetInterface(static_cast<IAMPushSource*>(this), ppv);
    if (riid == IID_IAMLatency) return GetInterface(static_cast<IAMPushSource*>(this), ppv);
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IAMBufferNegotiation) {
        return GetInterface(static_cast<IAMBufferNegotiation*>(this), ppv);
    }
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// Whoever holds the pin holds the filter: a downstream pin or a host keeping only the pin must
// not be left with freed memory.
STDMETHODIMP_(ULONG) CQLSilenceSourceOutputPin::AddRef() {
    return NonDelegatingAddRef();
}
STDMETHODIMP_(ULONG) CQLSilenceSourceOutputPin::Release() {
    return NonDelegatingRelease();
}

STDMETHODIMP CQLSilenceSourceOutputPin::GetLatency(REFERENCE_TIME* latency) {
    if (!latency) return E_POINTER;
    *latency = kLatency;
    return S_OK;
}

STDMETHODIMP CQLSilenceSourceOutputPin::GetPushSourceFlags(ULONG* flags) {
    if (!flags) return E_POINTER;
    *flags = AM_PUSHSOURCEREQS_USE_STREAM_CLOCK;
    return S_OK;
}

STDMETHODIMP CQLSilenceSourceOutputPin::SetPushSourceFlags(ULONG) {
    return S_OK;
}
STDMETHODIMP CQLSilenceSourceOutputPin::SetStreamOffset(REFERENCE_TIME) {
    return S_OK;
}
STDMETHODIMP CQLSilenceSourceOutputPin::SetMaxStreamOffset(REFERENCE_TIME) {
    return S_OK;
}

STDMETHODIMP CQLSilenceSourceOutputPin::GetStreamOffset(REFERENCE_TIME* offset) {
    if (!offset) return E_POINTER;
    *offset = 0;
    return S_OK;
}

STDMETHODIMP CQLSilenceSourceOutputPin::GetMaxStreamOffset(REFERENCE_TIME* maxOffset) {
    if (!maxOffset) return E_POINTER;
    *maxOffset = 0;
    return S_OK;
}

HRESULT CQLSilenceSourceOutputPin::GetMediaType(CMediaType* mt) {
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                   L"Qelo Silence Pin:: Entered GetMediaType.");
    CAutoLock lock(m_pLock);
    if (HRESULT hr = MakeSilenceMediaType(mt); FAILED(hr)) return hr;
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                   L"Qelo Audio Pin:: Leaving GetMediaType.");
    return S_OK;
}

HRESULT CQLSilenceSourceOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                                    ALLOCATOR_PROPERTIES* request) {
    CAutoLock lock(m_pLock);
    if (!allocator || !request) return E_POINTER;
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                   L"Qelo Silence Pin:: Entered DecideBufferSize.");
    // Buffers of m_cbBuffer bytes, one unless a host suggested more or the allocator is shared
    // (BuffersFor); alignment 1, since the buffers are filled byte by byte; the prefix stays
    // what the downstream pin asked.
    const uint32_t bytes = BufferBytes();
    const LONG buffers = BuffersFor(allocator);
    if (!FitsOneAllocator(bytes, buffers)) return E_INVALIDARG;
    request->cBuffers = buffers;
    request->cbAlign = 1;
    request->cbBuffer = static_cast<LONG>(bytes);
    ALLOCATOR_PROPERTIES granted{};
    if (HRESULT hr = allocator->SetProperties(request, &granted); FAILED(hr)) {
        LogWriteFormat(kFilterLogFile, __LINE__, kFilterLogModule, LOG_LEVEL_ERROR,
                       "CQLSilenceSourceOutputPin::DecideBufferSize - SetProperties failed.");
        return hr;
    }
    if (granted.cbBuffer < request->cbBuffer) return E_FAIL;
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                   L"Qelo Silence Pin:: Leaving DecideBufferSize.");
    return S_OK;
}

void CQLSilenceSourceOutputPin::SetGraphClock(IReferenceClock* clock) {
    CAutoLock lock(&m_clockChoiceLock);
    m_graphClock = ComPtr<IReferenceClock>(clock);
}

HRESULT CQLSilenceSourceOutputPin::Active() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return S_FALSE;  // the streaming thread already runs
    // A new activation starts again at stream position 0 and waits for its own Run. The
    // streaming thread is not running yet, so its fields may be set here.
    m_cbTotal = 0;
    m_runGate.store(0, std::memory_order_relaxed);
    m_anchored = false;
    return CSourceStream::Active();
}

// Called without the filter lock, which the streaming thread may need until it has ended.
HRESULT CQLSilenceSourceOutputPin::Inactive() {
    HRESULT hr = CSourceStream::Inactive();
    ::ResetEvent(m_hRunEvent.Get());
    return hr;
}

HRESULT CQLSilenceSourceOutputPin::Run(REFERENCE_TIME start) {
    m_rtStart.store(start, std::memory_order_relaxed);
    const uint32_t gate = m_runGate.load(std::memory_order_relaxed);
    m_runGate.store((gate | kRunning) + kOneRun, std::memory_order_release);
    ::SetEvent(m_hRunEvent.Get());
    return S_OK;
}

HRESULT CQLSilenceSourceOutputPin::Pause() {
    // A live source delivers nothing while paused. The streaming thread sees the bit cleared
    // before it can find the event reset, and waits for the next Run.
    m_runGate.fetch_and(~kRunning, std::memory_order_release);
    ::ResetEvent(m_hRunEvent.Get());
    return S_OK;
}

HRESULT CQLSilenceSourceOutputPin::OnThreadDestroy() {
    m_pRefClock = nullptr;
    m_pacingClock = nullptr;
    return S_OK;
}

REFERENCE_TIME CQLSilenceSourceOutputPin::StreamPosition(uint64_t bytes) {
    // bytes x 10 000 000 / 192 000, split so the product cannot overflow.
    constexpr uint64_t kUnitsPerSecond = 10'000'000;
    const uint64_t seconds = bytes / kBytesPerSecond;
    const uint64_t rest = bytes % kBytesPerSecond;
    return static_cast<REFERENCE_TIME>(seconds * kUnitsPerSecond +
                                       rest * kUnitsPerSecond / kBytesPerSecond);
}

// Until the graph runs, or the stop request. An activation that has never run waits once per
// buffer, kRunWaitMs at most, and then lets the buffer go; paused after running, the wait lasts
// as long as the pause. While the graph runs this is one atomic load: each wait is a round trip
// to the kernel. Without a run event to wait on, the gate is polled every kRunPollMs. `gate`
// receives the last value read.
CQLSilenceSourceOutputPin::Wait CQLSilenceSourceOutputPin::WaitForRun(uint32_t* gate,
                                                                      bool* waitedForFirstRun) {
    const ULONGLONG since = ::GetTickCount64();
    for (;;) {
        *gate = m_runGate.load(std::memory_order_acquire);
        if ((*gate & kRunning) != 0 || (*gate == 0 && *waitedForFirstRun)) return Wait::Done;
        HANDLE waits[] = {StopRequestedEvent(), m_hRunEvent.Get()};
        const DWORD count = m_hRunEvent ? 2 : 1;
        const DWORD woke =
            ::WaitForMultipleObjects(count, waits, FALSE, m_hRunEvent ? kRunWaitMs : kRunPollMs);
        if (woke == WAIT_OBJECT_0 || StopRequested()) return Wait::Stopping;
        if (woke == WAIT_FAILED) ::Sleep(kRunPollMs);  // no events to wait on: poll instead
        const bool heldLongEnough =
            m_hRunEvent ? woke != WAIT_OBJECT_0 + 1 : ::GetTickCount64() - since >= kRunWaitMs;
        if (*gate == 0 && heldLongEnough) *waitedForFirstRun = true;
    }
}

// Holds the buffer at `position`, `length` long, until the pacing clock's stream time reaches
// it, and for as long as the graph is paused meanwhile. Each Run brings a start time on the
// clock in force then, so the clock is chosen again at every Run. No wait lasts longer than
// kLongestPacingWait without a fresh reading, so a reading far behind (a clock that jumped back)
// costs at most that. A failed reading holds the buffer for its own length, no longer, and then
// lets it go: a clock that keeps failing still leaves the stream at about its rate. After every
// wait the gate is read again: paused meanwhile, or run again, the buffer is paced afresh.
CQLSilenceSourceOutputPin::Wait CQLSilenceSourceOutputPin::PaceFor(REFERENCE_TIME position,
                                                                   REFERENCE_TIME length,
                                                                   bool* waitedForFirstRun) {
    for (;;) {
        uint32_t gate = 0;
        if (WaitForRun(&gate, waitedForFirstRun) == Wait::Stopping) return Wait::Stopping;
        const uint32_t runs = gate / kOneRun;
        if (!m_pacingClock || runs != m_clockRun) ChooseClock(runs);
        REFERENCE_TIME now = 0;
        REFERENCE_TIME wait = 0;
        if (FAILED(m_pacingClock->GetTime(&now))) {
            wait = std::min(length, kLongestPacingWait);
        } else {
            const REFERENCE_TIME zero = StreamZero(now, position, runs);
            // position - (now - zero), wrapping instead of overflowing on an absurd reading.
            const REFERENCE_TIME ahead = static_cast<REFERENCE_TIME>(
                static_cast<uint64_t>(position) -
                (static_cast<uint64_t>(now) - static_cast<uint64_t>(zero)));
            if (ahead <= 0) return Wait::Done;
            wait = std::min(ahead, kLongestPacingWait);
        }
        if (SleepFor(wait) == Wait::Stopping) return Wait::Stopping;
        // A long wait reads the clock again; a short one (or one for a failed reading) ends the
        // pacing, unless the gate moved meanwhile.
        if (wait < kLongestPacingWait && m_runGate.load(std::memory_order_acquire) == gate) {
            return Wait::Done;
        }
    }
}

// Whole milliseconds, truncated (less than one yields the processor); ends early at the stop
// request.
CQLSilenceSourceOutputPin::Wait CQLSilenceSourceOutputPin::SleepFor(REFERENCE_TIME duration) {
    const DWORD ms = static_cast<DWORD>(std::min<REFERENCE_TIME>(duration / 10000, INFINITE - 1));
    if (ms == 0) {
        ::Sleep(0);
        return Wait::Done;
    }
    return ::WaitForSingleObject(StopRequestedEvent(), ms) == WAIT_OBJECT_0 ? Wait::Stopping
                                                                            : Wait::Done;
}

void CQLSilenceSourceOutputPin::ChooseClock(uint32_t runs) {
    {
        CAutoLock lock(&m_clockChoiceLock);
        m_pRefClock = m_graphClock;
    }
    m_pacingClock = m_pRefClock ? m_pRefClock.Get() : m_pOwnClock;
    m_clockRun = runs;
}

uint32_t CQLSilenceSourceOutputPin::BytesFor(IMediaSample* sample) const {
    // One read per buffer, so a change from another thread applies from one whole buffer to the
    // next; never more than the sample holds, and whole frames only.
    const uint32_t wanted = BufferBytes();
    const LONG size = sample->GetSize();
    const uint32_t room = size > 0 ? static_cast<uint32_t>(size) : 0;
    return std::min(wanted, room) / kBytesPerFrame * kBytesPerFrame;
}

// `runs`: the Runs of this activation, as the gate read last shows them; m_rtStart is at least
// as new as the last of them.
REFERENCE_TIME CQLSilenceSourceOutputPin::StreamZero(REFERENCE_TIME now, REFERENCE_TIME position,
                                                     uint32_t runs) {
    if (m_pRefClock && runs > 0) return m_rtStart.load(std::memory_order_relaxed);
    // No graph clock, or no Run yet (the wait timed out): this buffer leaves now, and the
    // stream keeps its pace from here. Each Run re-anchors, so a resumed stream goes on where it
    // stopped rather than racing to catch up.
    if (!m_anchored || m_anchorRun != runs) {
        m_anchor = static_cast<REFERENCE_TIME>(static_cast<uint64_t>(now) -
                                               static_cast<uint64_t>(position));
        m_anchorRun = runs;
        m_anchored = true;
    }
    return m_anchor;
}

HRESULT CQLSilenceSourceOutputPin::FillBuffer(IMediaSample* sample) {
    // A buffer abandoned because the pin is stopping is never delivered (see CSourceStream).
    bool waitedForFirstRun = false;
    if (!m_pSilenceSource || !m_pOwnClock) return E_FAIL;

    BYTE* data = nullptr;
    if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
    const uint32_t bytes = BytesFor(sample);
    std::memset(data, 0, bytes);
    sample->SetActualDataLength(static_cast<LONG>(bytes));

    const REFERENCE_TIME position = StreamPosition(m_cbTotal);
    const REFERENCE_TIME length = StreamPosition(m_cbTotal + bytes) - position;
    if (PaceFor(position, length, &waitedForFirstRun) == Wait::Stopping) return S_OK;

    REFERENCE_TIME start = position;
    REFERENCE_TIME stop = position + kBufferDuration;
    sample->SetTime(&start, &stop);
    m_cbTotal += bytes;
    return S_OK;
}
