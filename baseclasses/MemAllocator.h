// CMemAllocator: IMemAllocator over buffers in our own memory, and CMediaSample, the
// IMediaSample it hands out. The output pin falls back on it when the downstream pin offers no
// allocator. GetBuffer blocks the streaming thread until a sample is free; Decommit wakes it.
#pragma once

#include "util/win/ComPtr.h"
#include "util/win/CritSec.h"
#include "baseclasses/Unknown.h"

#include <dshow.h>

#include <atomic>
#include <memory>
#include <vector>

class CMemAllocator;

class CMediaSample : public IMediaSample, public CBaseObject {
public:
    CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size);
    // Frees a media type still attached: the allocator frees its samples at Decommit and when
    // it goes, without handing them out again.
    ~CMediaSample() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    // The last release hands the sample back to its allocator.
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL value) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL value) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL value) override;
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override;

    // Called by the allocator when it hands the sample out again.
    void ResetProperties();

private:
    // The properties below belong to whoever holds the sample: one thread at a time.
    std::atomic<LONG> m_cRef{0};
    CMemAllocator* const m_pAllocator;  // not counted while free; GetBuffer counts it for us
    BYTE* const m_pBuffer;              // owned by the allocator
    const LONG m_cbBuffer;
    LONG m_lActual = 0;
    bool m_timeValid = false, m_stopValid = false, m_mediaTimeValid = false;
    bool m_syncPoint = false, m_preroll = false, m_discontinuity = false;
    REFERENCE_TIME m_start = 0, m_stop = 0;
    LONGLONG m_mediaStart = 0, m_mediaEnd = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;  // owned; a type change announced with the sample
};

class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    // The most buffers SetProperties grants. Each one costs a sample object and its bookkeeping,
    // about 130 bytes, whatever its size: so many cost some 8 MB and commit in about a
    // millisecond, where tens of millions of tiny buffers would take gigabytes and seconds.
    // Far more than a stream needs: 65536 buffers of one 4-byte audio frame each are still
    // 1.4 s of 48 kHz stereo, and of 10 ms each, 11 minutes.
    static constexpr LONG kMaxBuffers = 65536;

    CMemAllocator(const wchar_t* name, IUnknown* outer, HRESULT* phr);
    ~CMemAllocator() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
        EXCLUDES(m_lock) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) EXCLUDES(m_lock) override;
    STDMETHODIMP Commit() EXCLUDES(m_lock) override;
    STDMETHODIMP Decommit() EXCLUDES(m_lock) override;
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                           DWORD flags) EXCLUDES(m_lock) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) EXCLUDES(m_lock) override;

private:
    HRESULT CreateSamples() REQUIRES(m_lock);
    void FreeWhenIdle() REQUIRES(m_lock);

    // Never held by a caller of ours, so a GetBuffer waiting on m_sampleFreed holds it once.
    CCritSec m_lock;
    CConditionVariable m_sampleFreed;  // a sample came back, or the allocator decommitted
    ALLOCATOR_PROPERTIES m_props GUARDED_BY(m_lock) = {};
    bool m_committed GUARDED_BY(m_lock) = false;
    bool m_decommitPending GUARDED_BY(m_lock) = false;  // free the memory once the last is back
    LONG m_outstanding GUARDED_BY(m_lock) = 0;          // samples handed out and not yet back
    std::unique_ptr<BYTE[]> m_memory GUARDED_BY(m_lock);
    std::vector<std::unique_ptr<CMediaSample>> m_samples GUARDED_BY(m_lock);
    // Reserved for every sample at commit, so a returning sample never allocates.
    std::vector<CMediaSample*> m_free GUARDED_BY(m_lock);
};
