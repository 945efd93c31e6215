// The silence filter's one output pin: offers 48 kHz stereo 16-bit PCM and, once the graph runs,
// streams zero-filled buffers stamped from the bytes delivered and held back until the pacing
// clock reaches them. Also answers IAMPushSource (a live source, 10 ms latency) and what capture
// hosts look for: its category (capture) through IKsPropertySet, the format through
// IAMStreamConfig and the buffer size and count through IAMBufferNegotiation.
// Host threads connect it and change its state (under the filter lock, but for Inactive, which
// waits for the streaming thread without it); the streaming thread runs FillBuffer, paused while
// the graph is; any host thread may change the buffer size through the private interface.
#pragma once

#include "ComPtr.h"
#include "CritSec.h"
#include "SilenceFormat.h"
#include "SilencePacing.h"
#include "SourceStream.h"
#include "UniqueHandle.h"

#include <atomic>
#include <cstdint>

class CQLSilenceSourceOutputPin : public CSourceStream,
                                  public IAMPushSource,
                                  public IKsPropertySet,
                                  public IAMStreamConfig,
                                  public IAMBufferNegotiation {
public:
    static constexpr uint32_t kDefaultBufferBytes = kSilenceFormat.BytesForMs(10);  // 1920
    static constexpr uint32_t kBytesPerSecond = kSilenceFormat.BytesPerSecond();
    static constexpr uint32_t kBytesPerFrame = kSilenceFormat.BlockAlign();
    static constexpr REFERENCE_TIME kBufferDuration = 100000;  // stamped on every buffer
    static constexpr REFERENCE_TIME kLatency = 100000;         // 10 ms
    static constexpr DWORD kRunWaitMs = 10000;

    // ownClock: the filter's own clock, which paces the stream when the graph has none. Not
    // counted: it is a member of the filter, which owns this pin.
    CQLSilenceSourceOutputPin(HRESULT* phr, CSource* filter, IReferenceClock* ownClock);
    ~CQLSilenceSourceOutputPin() override;

    // IUnknown, for every interface of the pin alike: queries go to NonDelegatingQueryInterface,
    // counts to the filter.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // The one list of the interfaces the pin answers.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAMLatency
    STDMETHODIMP GetLatency(REFERENCE_TIME* latency) override;
    // IAMPushSource
    STDMETHODIMP GetPushSourceFlags(ULONG* flags) override;
    STDMETHODIMP SetPushSourceFlags(ULONG flags) override;
    STDMETHODIMP SetStreamOffset(REFERENCE_TIME offset) override;
    STDMETHODIMP GetStreamOffset(REFERENCE_TIME* offset) override;
    STDMETHODIMP GetMaxStreamOffset(REFERENCE_TIME* maxOffset) override;
    STDMETHODIMP SetMaxStreamOffset(REFERENCE_TIME maxOffset) override;

    // IKsPropertySet: the pin category, PIN_CATEGORY_CAPTURE, read-only.
    STDMETHODIMP Set(REFGUID set, DWORD id, void* instance, DWORD instanceBytes, void* data,
                     DWORD dataBytes) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, void* instance, DWORD instanceBytes, void* data,
                     DWORD dataBytes, DWORD* returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    // IAMStreamConfig: one capability, the pin's one format.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** mt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;

    // IAMBufferNegotiation: the buffer size and count of the next connection.
    STDMETHODIMP SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) override;

    // The most the pin asks of an allocator, all buffers together (over 90 minutes of audio).
    // Far below 2^31, so that no allocator's arithmetic on the request (count x size, plus
    // prefix and alignment) can wrap, on a 32-bit build too.
    static constexpr uint64_t kMaxAllocatorBytes = uint64_t{1} << 30;
    static bool FitsOneAllocator(uint64_t bytesPerBuffer, LONG buffers);
    // Buffers a downstream pin's own allocator is asked for at the least: see BuffersFor.
    static constexpr LONG kSharedAllocatorBuffers = 2;

    // The single type: audio, PCM, an 18-byte WAVEFORMATEX of 48000 Hz, 2 channels, 16 bits.
    HRESULT GetMediaType(CMediaType* mt) override;
    using CSourceStream::GetMediaType;
    // Takes the filter lock itself, so that it may be called directly too (tests do).
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME start) override;
    // Paused after running: the stream holds its next buffer until the next Run.
    HRESULT Pause() override;

    // Bytes per buffer: used from the next buffer, and asked of the allocator at the next
    // connection.
    void SetBufferBytes(uint32_t bytes) { m_cbBuffer.store(bytes, std::memory_order_relaxed); }
    uint32_t BufferBytes() const { return m_cbBuffer.load(std::memory_order_relaxed); }
    // The graph's clock choice, passed on by the filter whenever it changes.
    void SetGraphClock(IReferenceClock* clock);

    // Stream position of a byte count, in 100-ns units, exact for any count.
    static REFERENCE_TIME StreamPosition(uint64_t bytes);

    // For tests of long streams: where the next buffer's position starts.
    void SetBytesDelivered(uint64_t bytes) { m_cbTotal = bytes; }

protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override { return S_OK; }
    HRESULT OnThreadDestroy() override;
    // Closes the run event, as if it could not be made; tests check that Runs are still seen.
    void LoseRunEvent() { StreamWake().LoseWakeEvent(); }

private:
    // Buffers to ask of `allocator` at connection (under the filter lock).
    LONG BuffersFor(IMemAllocator* allocator) const REQUIRES(m_pLock);
    bool IsDownstreamAllocator(IMemAllocator* allocator) const;

    enum class Wait { Done, Stopping };
    // m_runGate: bit 0 is set while the graph runs; the bits above count this activation's Runs.
    static constexpr uint32_t kRunning = 1;
    static constexpr uint32_t kOneRun = 2;

    Wait WaitForRun(bool* waitedForFirstRun);
    Wait PaceFor(REFERENCE_TIME position, REFERENCE_TIME length, bool* waitedForFirstRun);
    // The clock read for the buffer at `position`: how far ahead of it the buffer lies.
    silence_pacing::Reading ReadClock(REFERENCE_TIME position, uint32_t runs,
                                      REFERENCE_TIME* ahead);
    // The same from the last true reading and the performance counter, where there is one.
    silence_pacing::Reading EstimateClock(REFERENCE_TIME position, uint32_t runs,
                                          REFERENCE_TIME* ahead) const;
    // The graph's clock as set now, or the filter's own; `runs` is the Run it is chosen for.
    void ChooseClock(uint32_t runs);
    uint32_t BytesFor(IMediaSample* sample) const;
    REFERENCE_TIME StreamZero(REFERENCE_TIME now, REFERENCE_TIME position, uint32_t runs);

    // Written by SetProperty on any thread (and by SuggestAllocatorProperties, only while
    // unconnected), read once per buffer by the streaming thread and under the filter lock at
    // connection.
    std::atomic<uint32_t> m_cbBuffer{kDefaultBufferBytes};
    // Buffers to ask of the allocator at the next connection, as suggested through
    // IAMBufferNegotiation; 1 unless a host asked for more (and at least kSharedAllocatorBuffers
    // on a downstream pin's allocator).
    LONG m_cBuffersSuggested GUARDED_BY(m_pLock) = 1;
    // Streaming thread only (reset by Active before the thread starts): bytes delivered in this
    // activation. 64 bits, so positions never fall back.
    uint64_t m_cbTotal = 0;
    // Written by Run under the filter lock, read by the streaming thread: the graph's stream
    // time zero, published before m_runGate moves.
    std::atomic<REFERENCE_TIME> m_rtStart{0};
    // Written by Run, Pause and Active under the filter lock; read once per buffer by the
    // streaming thread (see kRunning and kOneRun). Run and Pause wake the streaming thread's
    // wait (StreamWake) after they change it.
    std::atomic<uint32_t> m_runGate{0};
    CSource* const m_pSilenceSource;     // not counted: the filter owns the pin
    IReferenceClock* const m_pOwnClock;  // not counted; see the constructor

    // A lock of its own so that the streaming thread never waits on the filter lock, which
    // state changes hold.
    CCritSec m_clockChoiceLock;
    ComPtr<IReferenceClock> m_graphClock GUARDED_BY(m_clockChoiceLock);

    // Streaming thread only, for one activation.
    ComPtr<IReferenceClock> m_pRefClock;       // the graph's clock, held until the thread ends
    IReferenceClock* m_pacingClock = nullptr;  // m_pRefClock, or the filter's own clock
    uint32_t m_clockRun = 0;                   // the run count the pacing clock was chosen at
    // The last true reading of m_pacingClock and the performance counter's time with it.
    bool m_haveReading = false;
    REFERENCE_TIME m_readingTime = 0;
    REFERENCE_TIME m_readingCounterTime = 0;
    bool m_anchored = false;   // m_anchor holds a stream time zero of our own
    uint32_t m_anchorRun = 0;  // the run count m_anchor belongs to
    REFERENCE_TIME m_anchor = 0;
};
