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
    // One buffer of m_cbBuffer bytes unless a host suggested another count; alignment 1, since
    // the buffers are filled byte by byte; the prefix stays what the downstream pin asked.
    const uint32_t bytes = BufferBytes();
    if (!FitsOneAllocator(bytes, m_cBuffersSuggested)) return E_INVALIDARG;
    request->cBuffers = m_cBuffersSuggested;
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
    if (m_pFilter->IsActive()) return S_FALSE;  // the streaming thread already runs
    // A new activation starts again at stream position 0 and waits for its own Run. The
    // streaming thread is not running yet, so its fields may be set here.
    m_cbTotal = 0;
    m_runCount.store(0, std::memory_order_relaxed);
    m_anchored = false;
    return CSourceStream::Active();
}

HRESULT CQLSilenceSourceOutputPin::Inactive() {
    CAutoLock lock(m_pLock);
    HRESULT hr = CSourceStream::Inactive();
    ::ResetEvent(m_hRunEvent.Get());
    return hr;
}

HRESULT CQLSilenceSourceOutputPin::Run(REFERENCE_TIME start) {
    m_rtStart.store(start, std::memory_order_relaxed);
    m_runCount.fetch_add(1, std::memory_order_release);
    ::SetEvent(m_hRunEvent.Get());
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

CQLSilenceSourceOutputPin::Wait CQLSilenceSourceOutputPin::WaitForRun() {
    // Ends early when the pin is told to stop. A time-out or a missing event goes on.
    HANDLE waits[] = {StopRequestedEvent(), m_hRunEvent.Get()};
    const DWORD count = m_hRunEvent ? 2 : 1;
    const DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, kRunWaitMs);
    return woke == WAIT_OBJECT_0 ? Wait::Stopping : Wait::Done;
}

CQLSilenceSourceOutputPin::Wait CQLSilenceSourceOutputPin::PaceFor(REFERENCE_TIME ahead) {
    const DWORD ms = static_cast<DWORD>(std::min<REFERENCE_TIME>(ahead / 10000, INFINITE - 1));
    if (ms == 0) {
        ::Sleep(0);  // yields the processor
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

uint32_t CQLSilenceSourceOutputPin::BytesFor(IMediaSample* sample) const {
    // One read per buffer, so a change from another thread applies from one whole buffer to the
    // next; never more than the sample holds, and whole frames only.
    const uint32_t wanted = BufferBytes();
    const LONG size = sample->GetSize();
    const uint32_t room = size > 0 ? static_cast<uint32_t>(size) : 0;
    return std::min(wanted, room) / kBytesPerFrame * kBytesPerFrame;
}

REFERENCE_TIME CQLSilenceSourceOutputPin::StreamZero(REFERENCE_TIME now, REFERENCE_TIME position) {
    const uint32_t runs = m_runCount.load(std::memory_order_acquire);
    if (m_pRefClock && runs > 0) return m_rtStart.load(std::memory_order_relaxed);
    // No graph clock, or no Run yet (the wait timed out): this buffer leaves now, and the
    // stream keeps its pace from here. Each Run re-anchors, so a resumed stream goes on where it
    // stopped rather than racing to catch up.
    if (!m_anchored || m_anchorRun != runs) {
        m_anchor = now - position;
        m_anchorRun = runs;
        m_anchored = true;
    }
    return m_anchor;
}

HRESULT CQLSilenceSourceOutputPin::FillBuffer(IMediaSample* sample) {
    // A buffer abandoned because the pin is stopping is never delivered (see CSourceStream).
    // Once this activation has seen its Run the event stays set: no need to wait on it again.
    if (m_runCount.load(std::memory_order_acquire) == 0 && WaitForRun() == Wait::Stopping) {
        return S_OK;
    }
    if (!m_pSilenceSource) return E_FAIL;
    if (!m_pacingClock) ChooseClock();
    if (!m_pacingClock) return E_FAIL;

    BYTE* data = nullptr;
    if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
    const uint32_t bytes = BytesFor(sample);
    std::memset(data, 0, bytes);
    sample->SetActualDataLength(static_cast<LONG>(bytes));

    const REFERENCE_TIME position = StreamPosition(m_cbTotal);
    REFERENCE_TIME now = 0;
    m_pacingClock->GetTime(&now);
    const REFERENCE_TIME elapsed = now - StreamZero(now, position);
    const REFERENCE_TIME ahead = position - elapsed;
    if (ahead > 0 && PaceFor(ahead) == Wait::Stopping) return S_OK;

    REFERENCE_TIME start = position;
    REFERENCE_TIME stop = position + kBufferDuration;
    sample->SetTime(&start, &stop);
    m_cbTotal += bytes;
    return S_OK;
}
