#include "filter/QLSilenceSourceOutputPin.h"

#include "filter/LogTags.h"
#include "log/Log.h"
#include "clock/PerfCounterClock.h"
#include "baseclasses/Source.h"

#include <mmreg.h>
#include <uuids.h>

#include <algorithm>
#include <cstring>

CQLSilenceSourceOutputPin::CQLSilenceSourceOutputPin(HRESULT* phr, CSource* filter,
                                                     IReferenceClock* ownClock)
    : CSourceStream(nullptr, phr, filter, L"QL Silence Out"), m_pOwnClock(ownClock) {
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
    CAutoLock lock(m_pFilterLock);
    if (HRESULT hr = MakeSilenceMediaType(kSilenceFormatTable[OfferedFormat()], mt); FAILED(hr)) {
        return hr;
    }
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule, L"%ls Leaving GetMediaType.",
                   kPinCallSite);
    return S_OK;
}

HRESULT CQLSilenceSourceOutputPin::GetMediaType(int position, CMediaType* mt) {
    CAutoLock lock(m_pFilterLock);
    if (position < 0) return E_INVALIDARG;
    const size_t offered = m_chosenFormat ? 1 : kSilenceFormatTable.size();
    if (static_cast<size_t>(position) >= offered) return VFW_S_NO_MORE_ITEMS;
    if (position == 0) return GetMediaType(mt);
    return MakeSilenceMediaType(kSilenceFormatTable[static_cast<size_t>(position)], mt);
}

HRESULT CQLSilenceSourceOutputPin::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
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

HRESULT CQLSilenceSourceOutputPin::SetFramesPerBuffer(uint32_t frames) {
    // An empty buffer would never move the stream on; a larger one than an allocator may hold
    // could never connect.
    const PcmFormat& format = StreamFormat();
    if (!IsUsableFramesPerBuffer(frames, format)) return E_INVALIDARG;
    SetBufferBytes(static_cast<uint32_t>(FramesToBytes(frames, format)));
    return S_OK;
}

void CQLSilenceSourceOutputPin::UseStreamFormat(size_t index) {
    const size_t previous = m_streamFormat.load(std::memory_order_relaxed);
    if (previous == index) return;
    m_streamFormat.store(index, std::memory_order_release);
    const PcmFormat& format = kSilenceFormatTable[index];
    if (!m_bufferSizeSet.load(std::memory_order_relaxed)) {
        m_cbBuffer.store(format.DefaultBufferBytes(), std::memory_order_relaxed);
        return;
    }
    // A size that was set keeps its frames, as many as one allocator may hold.
    const uint64_t frames =
        std::max<uint64_t>(1, BufferBytes() / kSilenceFormatTable[previous].BlockAlign());
    const uint64_t most = kMaxAllocatorBytes / format.BlockAlign();
    m_cbBuffer.store(static_cast<uint32_t>(std::min(frames, most) * format.BlockAlign()),
                     std::memory_order_relaxed);
}

HRESULT CQLSilenceSourceOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                                    ALLOCATOR_PROPERTIES* request) {
    CAutoLock lock(m_pFilterLock);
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
    CAutoLock lock(m_pFilterLock);
    if (!IsStopped()) return S_FALSE;  // the streaming thread already runs
    // A new activation starts again at stream position 0 and waits for its own Run. The
    // streaming thread is not running yet, so its fields may be set here.
    m_cbTotal = 0;
    m_runGate.store(0, std::memory_order_relaxed);
    m_anchored = false;
    return CSourceStream::Active();
}

HRESULT CQLSilenceSourceOutputPin::Run(REFERENCE_TIME start) {
    m_rtStart.store(start, std::memory_order_relaxed);
    const uint32_t gate = m_runGate.load(std::memory_order_relaxed);
    m_runGate.store((gate | kRunning) + kOneRun, std::memory_order_release);
    StreamWake().Wake();
    return S_OK;
}

HRESULT CQLSilenceSourceOutputPin::Pause() {
    // A live source delivers nothing while paused. The wake ends a pacing wait at once; the
    // streaming thread then finds the bit cleared and waits for the next Run.
    m_runGate.fetch_and(~kRunning, std::memory_order_release);
    StreamWake().Wake();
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

namespace {

// The performance counter's time in 100-ns units: what an estimate of the clock moves on by.
REFERENCE_TIME CounterTime() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return CPerfCounterClock::CounterToTime(now.QuadPart, frequency);
}

bool IsRunning(uint32_t gate, bool waitedForFirstRun, uint32_t runningBit) {
    return (gate & runningBit) != 0 || (gate == 0 && waitedForFirstRun);
}

}  // namespace

// Until the graph runs, or the stop request. An activation that has never run waits once per
// buffer, kRunWaitMs at most, and then lets the buffer go; paused after running, the wait lasts
// as long as the pause. Run, Pause and Stop each wake the wait; while the graph runs this is
// one atomic load.
CQLSilenceSourceOutputPin::Wait CQLSilenceSourceOutputPin::WaitForRun(bool* waitedForFirstRun) {
    const ULONGLONG since = ::GetTickCount64();
    for (;;) {
        const uint32_t epoch = StreamWake().Epoch();
        if (StopRequested()) return Wait::Stopping;
        const uint32_t gate = m_runGate.load(std::memory_order_acquire);
        if (IsRunning(gate, *waitedForFirstRun, kRunning)) return Wait::Done;
        REFERENCE_TIME wait = CDeadlineWait::kForever;
        if (gate == 0) {
            const ULONGLONG waited = ::GetTickCount64() - since;
            if (waited >= kRunWaitMs) {
                *waitedForFirstRun = true;
                continue;
            }
            wait = static_cast<REFERENCE_TIME>(kRunWaitMs - waited) * 10000;
        }
        StreamWake().WaitFor(wait, epoch);
    }
}

// Holds the buffer at `position`, `length` long, until the pacing clock's stream time reaches
// it, and for as long as the graph is paused meanwhile; what to do at each turn is
// silencepacing::NextStep's. Each Run brings a start time on the clock in force then, so the
// clock is chosen again at every Run. Every wait is woken by Pause, Run and Stop, and is
// followed by a fresh look at the gate and the clock. A buffer's first wait is planned from the
// last buffer's reading moved on by the performance counter, so that in the steady state a
// buffer costs one wait and one reading.
CQLSilenceSourceOutputPin::Wait CQLSilenceSourceOutputPin::PaceFor(REFERENCE_TIME position,
                                                                   REFERENCE_TIME length,
                                                                   bool* waitedForFirstRun) {
    using silencepacing::Reading;
    using silencepacing::Step;
    Reading reading = Reading::kNone;
    REFERENCE_TIME ahead = 0;
    REFERENCE_TIME heldOnFailures = 0;
    // Only the first wait is planned on an estimate; after any wait the clock itself is read.
    bool mayEstimate = true;
    for (;;) {
        const uint32_t epoch = StreamWake().Epoch();
        if (StopRequested()) return Wait::Stopping;
        const uint32_t gate = m_runGate.load(std::memory_order_acquire);
        const bool running = IsRunning(gate, *waitedForFirstRun, kRunning);
        const uint32_t runs = gate / kOneRun;
        if (running && (!m_pacingClock || runs != m_clockRun)) {
            ChooseClock(runs);
            reading = Reading::kNone;
        }
        if (running && reading == Reading::kNone && mayEstimate) {
            reading = EstimateClock(position, runs, &ahead);
        }
        const Step step = silencepacing::NextStep(running, reading, ahead, heldOnFailures, length);
        switch (step.kind) {
            case Step::kDeliver:
                return Wait::Done;
            case Step::kReadClock:
                reading = ReadClock(position, runs, &ahead);
                break;
            case Step::kWaitForRun:
                if (WaitForRun(waitedForFirstRun) == Wait::Stopping) return Wait::Stopping;
                reading = Reading::kNone;
                mayEstimate = false;
                break;
            case Step::kWait: {
                const bool woken = StreamWake().WaitFor(step.wait, epoch);
                if (reading == Reading::kFailed && !woken) heldOnFailures += step.wait;
                reading = Reading::kNone;
                mayEstimate = false;
                break;
            }
        }
    }
}

silencepacing::Reading CQLSilenceSourceOutputPin::ReadClock(REFERENCE_TIME position, uint32_t runs,
                                                            REFERENCE_TIME* ahead) {
    REFERENCE_TIME now = 0;
    if (FAILED(m_pacingClock->GetTime(&now))) {
        m_haveReading = false;
        return silencepacing::Reading::kFailed;
    }
    m_haveReading = true;
    m_readingTime = now;
    m_readingCounterTime = CounterTime();
    *ahead = silencepacing::Ahead(position, now, StreamZero(now, position, runs));
    return silencepacing::Reading::kClock;
}

silencepacing::Reading CQLSilenceSourceOutputPin::EstimateClock(REFERENCE_TIME position,
                                                                uint32_t runs,
                                                                REFERENCE_TIME* ahead) const {
    using silencepacing::Zero;
    if (!m_haveReading) return silencepacing::Reading::kNone;
    const Zero zero =
        silencepacing::ChooseZero(static_cast<bool>(m_pRefClock), runs, m_anchored, m_anchorRun);
    if (zero == Zero::kNewAnchor) return silencepacing::Reading::kNone;
    const REFERENCE_TIME now =
        silencepacing::Estimate(m_readingTime, CounterTime() - m_readingCounterTime);
    *ahead = silencepacing::Ahead(
        position, now,
        zero == Zero::kRunStart ? m_rtStart.load(std::memory_order_relaxed) : m_anchor);
    return silencepacing::Reading::kEstimate;
}

void CQLSilenceSourceOutputPin::ChooseClock(uint32_t runs) {
    {
        CAutoLock lock(&m_clockChoiceLock);
        m_pRefClock = m_graphClock;
    }
    m_pacingClock = m_pRefClock ? m_pRefClock.Get() : m_pOwnClock;
    m_clockRun = runs;
    m_haveReading = false;
}

uint32_t CQLSilenceSourceOutputPin::BytesFor(IMediaSample* sample, const PcmFormat& format) const {
    // One read per buffer, so a change from another thread applies from one whole buffer to the
    // next; never more than the sample holds, and whole frames only.
    const LONG size = sample->GetSize();
    const uint32_t room = size > 0 ? static_cast<uint32_t>(size) : 0;
    return WholeFramesFor(BufferBytes(), room, format.BlockAlign());
}

// `runs`: the Runs of this activation, as the gate read last shows them; m_rtStart is at least
// as new as the last of them.
REFERENCE_TIME CQLSilenceSourceOutputPin::StreamZero(REFERENCE_TIME now, REFERENCE_TIME position,
                                                     uint32_t runs) {
    using silencepacing::Zero;
    switch (
        silencepacing::ChooseZero(static_cast<bool>(m_pRefClock), runs, m_anchored, m_anchorRun)) {
        case Zero::kRunStart:
            return m_rtStart.load(std::memory_order_relaxed);
        case Zero::kNewAnchor:
            m_anchor = silencepacing::AnchorFor(now, position);
            m_anchorRun = runs;
            m_anchored = true;
            break;
        case Zero::kKeep:
            break;
    }
    return m_anchor;
}

HRESULT CQLSilenceSourceOutputPin::FillBuffer(IMediaSample* sample) {
    // A buffer abandoned because the pin is stopping is never delivered (see CSourceStream).
    bool waitedForFirstRun = false;
    if (!m_pOwnClock) return E_FAIL;
    // The buffer is sized and placed only once the graph runs: what a host set between Pause
    // and Run (the buffer size, and in tests the stream position) applies from this buffer.
    if (WaitForRun(&waitedForFirstRun) == Wait::Stopping) return S_OK;

    BYTE* data = nullptr;
    if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
    const PcmFormat& format = StreamFormat();
    const uint32_t bytes = BytesFor(sample, format);
    // A sample too small for one frame (an allocator that grants less than it says) would be
    // delivered empty, again and again, with the stream never moving on: end the stream instead.
    if (bytes == 0) {
        LogWriteFormat(kFilterLogFile, __LINE__, kFilterLogModule, LOG_LEVEL_ERROR,
                       "CQLSilenceSourceOutputPin::FillBuffer - the sample holds no whole frame.");
        return VFW_E_BUFFER_OVERFLOW;
    }
    std::memset(data, format.SilenceByte(), bytes);
    sample->SetActualDataLength(static_cast<LONG>(bytes));

    const REFERENCE_TIME position = StreamPositionOf(m_cbTotal, format.BytesPerSecond());
    const REFERENCE_TIME end = StreamPositionOf(m_cbTotal + bytes, format.BytesPerSecond());
    const REFERENCE_TIME length = end - position;
    if (PaceFor(position, length, &waitedForFirstRun) == Wait::Stopping) return S_OK;

    REFERENCE_TIME start = position;
    REFERENCE_TIME stop = format == kDefaultSilenceFormat ? position + kBufferDuration : end;
    sample->SetTime(&start, &stop);
    m_cbTotal += bytes;
    return S_OK;
}
