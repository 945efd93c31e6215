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
    if (HRESULT hr = MakeSilenceMediaType(kSilenceFormats[OfferedFormat()], mt); FAILED(hr)) {
        return hr;
    }
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                   L"Qelo Audio Pin:: Leaving GetMediaType.");
    return S_OK;
}

HRESULT CQLSilenceSourceOutputPin::GetMediaType(int position, CMediaType* mt) {
    CAutoLock lock(m_pLock);
    if (position < 0) return E_INVALIDARG;
    const size_t offered = m_chosenFormat ? 1 : kSilenceFormats.size();
    if (static_cast<size_t>(position) >= offered) return VFW_S_NO_MORE_ITEMS;
    if (position == 0) return GetMediaType(mt);
    return MakeSilenceMediaType(kSilenceFormats[static_cast<size_t>(position)], mt);
}

HRESULT CQLSilenceSourceOutputPin::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(m_pLock);
    const std::optional<size_t> entry = FindSilenceFormat(*mt);
    if (!entry) return E_FAIL;
    if (m_chosenFormat && *m_chosenFormat != *entry) return E_FAIL;
    return S_OK;
}

HRESULT CQLSilenceSourceOutputPin::SetMediaType(const CMediaType* mt) {
    if (HRESULT hr = CSourceStream::SetMediaType(mt); FAILED(hr)) return hr;
    // CheckMediaType has accepted it, so it is an entry of the table.
    if (const std::optional<size_t> entry = FindSilenceFormat(*mt)) UseStreamFormat(*entry);
    return S_OK;
}

HRESULT CQLSilenceSourceOutputPin::BreakConnect() {
    const HRESULT hr = CSourceStream::BreakConnect();
    UseStreamFormat(OfferedFormat());
    return hr;
}

void CQLSilenceSourceOutputPin::UseStreamFormat(size_t index) {
    const size_t previous = m_streamFormat.load(std::memory_order_relaxed);
    if (previous == index) return;
    m_streamFormat.store(index, std::memory_order_release);
    const PcmFormat& format = kSilenceFormats[index];
    if (!m_bufferSizeSet.load(std::memory_order_relaxed)) {
        m_cbBuffer.store(format.DefaultBufferBytes(), std::memory_order_relaxed);
        return;
    }
    // A size that was set keeps its frames, as many as one allocator may hold.
    const uint64_t frames =
        std::max<uint64_t>(1, BufferBytes() / kSilenceFormats[previous].BlockAlign());
    const uint64_t most = kMaxAllocatorBytes / format.BlockAlign();
    m_cbBuffer.store(static_cast<uint32_t>(std::min(frames, most) * format.BlockAlign()),
                     std::memory_order_relaxed);
}

HRESULT CQLSilenceSourceOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                                    ALLOCATOR_PROPERTIES* request) {
    CAutoLock lock(m_pLock);
    if (!allocator || !request) return E_POINTER;
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                   L"Qelo Silence Pin:: Entered DecideBufferSize.");
    // Buffers of m_cbBuffer bytes, one unless a host suggested more or the downstream filter
    // may draw from the allocator too (BuffersFor); alignment 1, since the buffers are filled
    // byte by byte; the prefix stays what the downstream pin asked.
    const uint32_t bytes = BufferBytes();
    const LONG buffers = BuffersFor();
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
    // Smaller buffers would not hold m_cbBuffer; fewer buffers, behind a filter that draws from
    // the same allocator (BuffersFor), would stall the stream. Either way the refusal lets the
    // graph try the pin's own allocator, which grants what it is asked.
    if (granted.cbBuffer < request->cbBuffer || granted.cBuffers < request->cBuffers) {
        return E_FAIL;
    }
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
    return StreamPositionOf(bytes, kBytesPerSecond);
}

// Until the graph runs, or the stop request. An activation that has never run waits once per
// buffer, kRunWaitMs at most, and then lets the buffer go; paused after running, the wait lasts
// as long as the pause. While the graph runs this is one atomic load: each wait is a round trip
// to the kernel. `gate` receives the last value read.
CQLSilenceSourceOutputPin::Wait CQLSilenceSourceOutputPin::WaitForRun(uint32_t* gate,
                                                                      bool* waitedForFirstRun) {
    for (;;) {
        *gate = m_runGate.load(std::memory_order_acquire);
        if ((*gate & kRunning) != 0 || (*gate == 0 && *waitedForFirstRun)) return Wait::Done;
        HANDLE waits[] = {StopRequestedEvent(), m_hRunEvent.Get()};
        const DWORD count = m_hRunEvent ? 2 : 1;
        const DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, kRunWaitMs);
        if (woke == WAIT_OBJECT_0 || StopRequested()) return Wait::Stopping;
        if (woke == WAIT_FAILED) ::Sleep(kRunPollMs);  // no events to wait on: poll instead
        if (*gate == 0) *waitedForFirstRun = true;
    }
}

// Holds the buffer at `position`, `length` long, until the pacing clock's stream time reaches
// it, and for as long as the graph is paused meanwhile. No wait lasts longer than
// kLongestPacingWait without a fresh reading, so a reading far behind (a clock that jumped back)
// costs at most that. A failed reading holds the buffer for its own length, no longer, and then
// lets it go: a clock that keeps failing still leaves the stream at about its rate.
CQLSilenceSourceOutputPin::Wait CQLSilenceSourceOutputPin::PaceFor(REFERENCE_TIME position,
                                                                   REFERENCE_TIME length,
                                                                   uint32_t gate,
                                                                   bool* waitedForFirstRun) {
    for (;;) {
        REFERENCE_TIME now = 0;
        if (FAILED(m_pacingClock->GetTime(&now))) {
            return SleepFor(std::min(length, kLongestPacingWait));
        }
        const REFERENCE_TIME zero = StreamZero(now, position, gate / kOneRun);
        // position - (now - zero), wrapping instead of overflowing on an absurd reading.
        const REFERENCE_TIME ahead =
            static_cast<REFERENCE_TIME>(static_cast<uint64_t>(position) -
                                        (static_cast<uint64_t>(now) - static_cast<uint64_t>(zero)));
        if (ahead <= 0) return Wait::Done;
        if (ahead <= kLongestPacingWait) return SleepFor(ahead);
        if (SleepFor(kLongestPacingWait) == Wait::Stopping) return Wait::Stopping;
        if (WaitForRun(&gate, waitedForFirstRun) == Wait::Stopping) return Wait::Stopping;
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

void CQLSilenceSourceOutputPin::ChooseClock() {
    {
        CAutoLock lock(&m_clockChoiceLock);
        m_pRefClock = m_graphClock;
    }
    m_pacingClock = m_pRefClock ? m_pRefClock.Get() : m_pOwnClock;
}

uint32_t CQLSilenceSourceOutputPin::BytesFor(IMediaSample* sample, const PcmFormat& format) const {
    // One read per buffer, so a change from another thread applies from one whole buffer to the
    // next; never more than the sample holds, and whole frames only.
    const uint32_t wanted = BufferBytes();
    const LONG size = sample->GetSize();
    const uint32_t room = size > 0 ? static_cast<uint32_t>(size) : 0;
    return std::min(wanted, room) / format.BlockAlign() * format.BlockAlign();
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
    uint32_t gate = 0;
    bool waitedForFirstRun = false;
    if (WaitForRun(&gate, &waitedForFirstRun) == Wait::Stopping) return S_OK;
    if (!m_pSilenceSource) return E_FAIL;
    if (!m_pacingClock) ChooseClock();
    if (!m_pacingClock) return E_FAIL;

    BYTE* data = nullptr;
    if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
    const PcmFormat& format = StreamFormat();
    const uint32_t bytes = BytesFor(sample, format);
    std::memset(data, format.SilenceByte(), bytes);
    sample->SetActualDataLength(static_cast<LONG>(bytes));

    const REFERENCE_TIME position = StreamPositionOf(m_cbTotal, format.BytesPerSecond());
    const REFERENCE_TIME end = StreamPositionOf(m_cbTotal + bytes, format.BytesPerSecond());
    const REFERENCE_TIME length = end - position;
    if (PaceFor(position, length, gate, &waitedForFirstRun) == Wait::Stopping) return S_OK;

    REFERENCE_TIME start = position;
    REFERENCE_TIME stop = format == kSilenceFormat ? position + kBufferDuration : end;
    sample->SetTime(&start, &stop);
    m_cbTotal += bytes;
    return S_OK;
}
