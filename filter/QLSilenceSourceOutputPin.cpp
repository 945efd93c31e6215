#include "filter/QLSilenceSourceOutputPin.h"

#include "filter/LogTags.h"
#include "log/Log.h"
#include "baseclasses/Source.h"

#include <mmreg.h>
#include <uuids.h>

#include <algorithm>
#include <cstring>

CQLSilenceSourceOutputPin::CQLSilenceSourceOutputPin(HRESULT* phr, CSource* filter,
                                                     IReferenceClock* ownClock)
    : CSourceStream(nullptr, phr, filter, L"QL Silence Out"), m_pacer(ownClock) {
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
    CAutoLock lock(m_pFilterLock);
    // An empty buffer would never move the stream on; a larger one than an allocator may hold
    // could never connect.
    if (!IsUsableFramesPerBuffer(frames, StreamFormat())) return E_INVALIDARG;
    StoreFrames(frames);
    return S_OK;
}

void CQLSilenceSourceOutputPin::StoreFrames(uint32_t frames) {
    m_framesSet = frames;
    ++m_framesChanges;
    const PcmFormat& format = StreamFormat();
    m_bufferBytes.store(frames ? BufferBytesOfFrames(frames, format) : format.DefaultBufferBytes(),
                        std::memory_order_relaxed);
}

void CQLSilenceSourceOutputPin::StoreBufferBytes(uint32_t bytes) {
    m_framesSet = bytes / StreamFormat().BlockAlign();
    ++m_framesChanges;
    m_bufferBytes.store(bytes, std::memory_order_relaxed);
}

// The frames a host set are kept as set, whatever format the stream takes: the bytes follow from
// them (at most what one allocator holds), so that no change of format, a passing one included,
// alters the count a host set and a saved filter holds.
void CQLSilenceSourceOutputPin::UseStreamFormat(size_t index) {
    if (m_streamFormat.load(std::memory_order_relaxed) == index) return;
    m_streamFormat.store(index, std::memory_order_release);
    const PcmFormat& format = kSilenceFormatTable[index];
    m_bufferBytes.store(
        m_framesSet ? BufferBytesOfFrames(m_framesSet, format) : format.DefaultBufferBytes(),
        std::memory_order_relaxed);
}

HRESULT CQLSilenceSourceOutputPin::Active() {
    CAutoLock lock(m_pFilterLock);
    if (!IsStopped()) return S_FALSE;  // the streaming thread already runs
    // The streaming thread is not running yet, so its fields may be set here.
    m_bytesDelivered = 0;
    m_pacer.Reset();
    return CSourceStream::Active();
}

HRESULT CQLSilenceSourceOutputPin::Run(REFERENCE_TIME start) {
    m_pacer.Run(start);
    return S_OK;
}

HRESULT CQLSilenceSourceOutputPin::Pause() {
    m_pacer.Pause();  // a live source delivers nothing while paused
    return S_OK;
}

HRESULT CQLSilenceSourceOutputPin::OnThreadDestroy() {
    m_pacer.ReleaseClocks();
    return S_OK;
}

uint32_t CQLSilenceSourceOutputPin::BytesFor(IMediaSample* sample, const PcmFormat& format) const {
    // One read per buffer, so a change from another thread applies from one whole buffer to the
    // next; never more than the sample holds, and whole frames only.
    const LONG size = sample->GetSize();
    const uint32_t room = size > 0 ? static_cast<uint32_t>(size) : 0;
    return WholeFramesFor(BufferBytes(), room, format.BlockAlign());
}

HRESULT CQLSilenceSourceOutputPin::FillWithSilence(IMediaSample* sample, const PcmFormat& format,
                                                   uint32_t* filled) const {
    BYTE* data = nullptr;
    if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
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
    *filled = bytes;
    return S_OK;
}

// The stamps count the bytes delivered in the stream's own format. The default format's buffers
// are stamped kBufferDuration long whatever their size; the others end where the next starts.
CQLSilenceSourceOutputPin::BufferPlace CQLSilenceSourceOutputPin::PlaceOf(
    uint32_t bytes, const PcmFormat& format) const {
    const REFERENCE_TIME start = StreamPositionOf(m_bytesDelivered, format.BytesPerSecond());
    const REFERENCE_TIME end = StreamPositionOf(m_bytesDelivered + bytes, format.BytesPerSecond());
    return {start, end, format == kDefaultSilenceFormat ? start + kBufferDuration : end};
}

HRESULT CQLSilenceSourceOutputPin::FillBuffer(IMediaSample* sample) {
    using Hold = CSilencePacer::Hold;
    if (!m_pacer.HasOwnClock()) return E_FAIL;
    // The buffer is sized and placed only once the graph runs: what a host set between Pause
    // and Run (the buffer size, and in tests the stream position) applies from this buffer.
    if (m_pacer.WaitForRun() == Hold::kStopping) return kFillAbandoned;

    const PcmFormat& format = StreamFormat();
    uint32_t bytes = 0;
    if (HRESULT hr = FillWithSilence(sample, format, &bytes); FAILED(hr)) return hr;
    BufferPlace place = PlaceOf(bytes, format);
    if (m_pacer.HoldUntilDue(place.start, place.end - place.start) == Hold::kStopping) {
        return kFillAbandoned;
    }
    sample->SetTime(&place.start, &place.stop);
    m_bytesDelivered += bytes;
    return S_OK;
}
