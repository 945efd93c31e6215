/*
 * Carves one memory block into equal, aligned buffers and lends them out as reference-counted
 * samples. SetProperties fixes the layout, Commit builds the samples, and GetBuffer lends one
 * until its last Release passes it to ReleaseBuffer, which puts it back on the free list. Decommit
 * stops the lending at once, but the memory stays until the last lent sample is back. The
 * allocator's lock guards its lists, counts and flags; a sample's own properties are unlocked and
 * belong to its current holder.
 */
#include "baseclasses/MemAllocator.h"

#include "baseclasses/MediaType.h"

#include <new>

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size)
    : CBaseObject(L"media sample"), m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(size) {}

CMediaSample::~CMediaSample() {
    DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        return GetInterface(static_cast<IMediaSample*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CMediaSample::Release() {
    // The count is kept in a local because ReleaseBuffer may destroy this sample, and even its
    // allocator, so no member may be touched after that call.
    const LONG remaining = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) m_pAllocator->ReleaseBuffer(this);
    return static_cast<ULONG>(remaining);
}

void CMediaSample::ResetProperties() {
    // A sample starts out claiming its whole buffer as data; a holder that writes less sets the
    // length.
    m_lActual = m_cbBuffer;
    m_timeValid = m_stopValid = m_mediaTimeValid = false;
    m_syncPoint = m_preroll = m_discontinuity = false;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() {
    return m_cbBuffer;
}

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start || !stop) return E_POINTER;
    if (!m_timeValid) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_start;
    // Without a stop time the sample is reported as one unit long: a start of 5000 gives a stop of
    // 5001.
    if (!m_stopValid) {
        *stop = m_start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *stop = m_stop;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    m_timeValid = start != nullptr;
    // A stop time counts only together with a start, so a null start clears both.
    m_stopValid = start && stop;
    if (start) m_start = *start;
    if (stop) m_stop = *stop;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() {
    return m_syncPoint ? S_OK : S_FALSE;
}
STDMETHODIMP CMediaSample::SetSyncPoint(BOOL value) {
    m_syncPoint = value;
    return S_OK;
}
STDMETHODIMP CMediaSample::IsPreroll() {
    return m_preroll ? S_OK : S_FALSE;
}
STDMETHODIMP CMediaSample::SetPreroll(BOOL value) {
    m_preroll = value;
    return S_OK;
}
STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() {
    return m_lActual;
}

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    // S_FALSE with a null type means that no type is attached; otherwise the caller gets a copy of
    // its own to free with DeleteMediaType.
    if (!m_pMediaType) return S_FALSE;
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    if (!type) return S_OK;
    m_pMediaType = CreateMediaType(type);
    return m_pMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
    return m_discontinuity ? S_OK : S_FALSE;
}
STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL value) {
    m_discontinuity = value;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start || !end) return E_POINTER;
    if (!m_mediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_mediaStart;
    *end = m_mediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    // Both ends are needed: if either is null, the sample has no media time.
    m_mediaTimeValid = start && end;
    if (m_mediaTimeValid) {
        m_mediaStart = *start;
        m_mediaEnd = *end;
    }
    return S_OK;
}

CMemAllocator::CMemAllocator(const wchar_t* name, IUnknown* outer, HRESULT* phr)
    : CUnknown(name, outer, phr) {}

CMemAllocator::~CMemAllocator() = default;

STDMETHODIMP CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Works only while decommitted with no sample out, so the layout cannot change under existing
// buffers. The granted buffer may be larger than requested, because it takes up the rounding:
// prefix 4, buffer 1000 and alignment 16 give a stride of 1008 and a buffer of 1004.
STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_committed) return VFW_E_ALREADY_COMMITTED;
    if (m_outstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cBuffers <= 0 || request->cBuffers > kMaxBuffers || request->cbBuffer <= 0 ||
        request->cbPrefix < 0) {
        return E_INVALIDARG;
    }
    const LONG align = request->cbAlign <= 0 ? 1 : request->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8 and is
    // refused.
    if ((align & (align - 1)) != 0) return VFW_E_BADALIGN;
    // Each buffer's prefix plus data is rounded up to the alignment; in 64 bits, since the sum of
    // two LONGs may not fit one. A stride that does not fit is a size no buffer can report.
    const LONGLONG stride =
        (static_cast<LONGLONG>(request->cbPrefix) + request->cbBuffer + align - 1) / align * align;
    if (stride > MAXLONG) return E_INVALIDARG;
    m_props = *request;
    m_props.cbAlign = align;
    m_props.cbBuffer = static_cast<LONG>(stride) - request->cbPrefix;
    *actual = m_props;
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    CAutoLock lock(&m_lock);
    *props = m_props;
    return S_OK;
}

STDMETHODIMP CMemAllocator::Commit() {
    CAutoLock lock(&m_lock);
    if (m_committed) return S_OK;
    if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    m_decommitPending = false;
    // Samples are still here if some were out at the last Decommit. They can be reused as they
    // are, since SetProperties refuses changes while samples are outstanding and m_props still
    // describes them.
    if (m_samples.empty()) {
        if (HRESULT hr = CreateSamples(); FAILED(hr)) return hr;
    }
    m_committed = true;
    return S_OK;
}

HRESULT CMemAllocator::CreateSamples() {
    const size_t stride = static_cast<size_t>(m_props.cbPrefix) + m_props.cbBuffer;
    // The whole block, with room to move its start to the alignment; a size past the address
    // space (a 32-bit process asked for many large buffers) is memory we cannot have.
    size_t bytes = 0;
    if (__builtin_mul_overflow(stride, static_cast<size_t>(m_props.cBuffers), &bytes) ||
        __builtin_add_overflow(bytes, static_cast<size_t>(m_props.cbAlign), &bytes)) {
        return E_OUTOFMEMORY;
    }
    m_memory.reset(new (std::nothrow) BYTE[bytes]);
    if (!m_memory) return E_OUTOFMEMORY;
    // The first buffer's data (after its prefix) starts on the alignment.
    BYTE* base = m_memory.get();
    // With alignment 16, prefix 4 and a base address ending in 8 (hex), the remainder is 12, so
    // the base moves up by 4 and the data starts on a multiple of 16. The stride is a multiple of
    // the alignment, which keeps the later buffers aligned too.
    const uintptr_t misalign =
        (reinterpret_cast<uintptr_t>(base) + m_props.cbPrefix) % m_props.cbAlign;
    if (misalign) base += m_props.cbAlign - misalign;
    try {
        m_free.reserve(static_cast<size_t>(m_props.cBuffers));
        for (LONG i = 0; i < m_props.cBuffers; ++i) {
            BYTE* data = base + i * stride + m_props.cbPrefix;
            m_samples.push_back(std::make_unique<CMediaSample>(this, data, m_props.cbBuffer));
            m_free.push_back(m_samples.back().get());
        }
    } catch (const std::bad_alloc&) {
        // A partial set must not survive, since Commit takes a non-empty m_samples for a complete
        // one.
        m_free.clear();
        m_samples.clear();
        m_memory.reset();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CMemAllocator::Decommit() {
    CAutoLock lock(&m_lock);
    if (!m_committed) return S_OK;
    m_committed = false;
    m_decommitPending = true;
    FreeWhenIdle();
    m_sampleFreed.WakeAll();  // a blocked GetBuffer fails now
    return S_OK;
}

// Called by Decommit and by each returning sample, so whichever comes last frees the memory. A new
// Commit in between clears the pending flag and keeps it.
void CMemAllocator::FreeWhenIdle() {
    if (!m_decommitPending || m_outstanding > 0) return;
    m_free.clear();
    m_samples.clear();
    m_memory.reset();
    m_decommitPending = false;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                      DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    CMediaSample* taken = nullptr;
    {
        CAutoLock lock(&m_lock);
        // The condition is tested again after each wake, as another thread may have taken the
        // sample or the allocator may have been decommitted.
        while (m_committed && m_free.empty() && !(flags & AM_GBF_NOWAIT)) {
            m_sampleFreed.Wait(m_lock);
        }
        // Tested before the free list, so a decommitted allocator lends nothing even if free
        // samples remain.
        if (!m_committed) return VFW_E_NOT_COMMITTED;
        if (m_free.empty()) return VFW_E_TIMEOUT;
        taken = m_free.back();
        m_free.pop_back();
        ++m_outstanding;
    }
    // An outstanding sample keeps its allocator alive.
    NonDelegatingAddRef();
    // The lock is no longer needed: the sample is off the free list, and m_outstanding keeps a
    // concurrent Decommit from freeing it.
    taken->ResetProperties();
    taken->AddRef();
    *sample = taken;
    return S_OK;
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    {
        CAutoLock lock(&m_lock);
        m_free.push_back(static_cast<CMediaSample*>(sample));
        --m_outstanding;
        // After a Decommit, the last sample to return is destroyed here together with the buffers,
        // so sample must not be used below.
        FreeWhenIdle();
        m_sampleFreed.WakeOne();
    }
    // Gives back the reference GetBuffer took. It may be the last one and destroy the allocator,
    // so it has to wait until m_lock is released.
    NonDelegatingRelease();
    return S_OK;
}
