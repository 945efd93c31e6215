// The silence filter's one output pin: offers the formats of kSilenceFormatTable (48 kHz stereo
// 16-bit PCM first), or the one a host chose through IAMStreamConfig, and once the graph runs
// streams silent buffers of the connection's format, stamped from the bytes delivered and held
// back until the pacing clock reaches them. Also answers IAMPushSource (a live source, 10 ms
// latency) and what capture hosts look for: its category (capture) through IKsPropertySet, the
// format through IAMStreamConfig and the buffer size and count through IAMBufferNegotiation. Host
// threads connect it and change its state (under the filter lock, but for Inactive, which waits for
// the streaming thread without it); the streaming thread runs FillBuffer, paused while the graph
// is; any host thread may change the buffer size through the private interface.
//
// QLSilenceSourceOutputPin.cpp holds the interface list, IAMPushSource (with IAMLatency), the
// media types, the buffer size asked at connection and the streaming with its pacing;
// QLSilenceSourceCaptureInterfaces.cpp holds the capture hosts' interfaces, IKsPropertySet,
// IAMStreamConfig (with the reconnection SetFormat may ask) and IAMBufferNegotiation (with the
// allocator limits).
#pragma once

#include "util/win/ComPtr.h"
#include "util/win/CritSec.h"
#include "filter/SilenceFormat.h"
#include "filter/SilencePacing.h"
#include "baseclasses/SourceStream.h"
#include "util/win/UniqueHandle.h"

#include <atomic>
#include <cstdint>
#include <optional>

class CQLSilenceSourceOutputPin : public CSourceStream,
                                  public IAMPushSource,
                                  public IKsPropertySet,
                                  public IAMStreamConfig,
                                  public IAMBufferNegotiation {
public:
    // Of the default format.
    static constexpr uint32_t kDefaultBufferBytes =
        kDefaultSilenceFormat.DefaultBufferBytes();  // 1920
    static constexpr uint32_t kBytesPerSecond = kDefaultSilenceFormat.BytesPerSecond();
    // Stamped on every buffer of the default format, whatever its size; the buffers of the
    // other formats end where the next one starts.
    static constexpr REFERENCE_TIME kBufferDuration = 100000;
    static constexpr REFERENCE_TIME kLatency = 100000;  // 10 ms
    static constexpr DWORD kRunWaitMs = 10000;

    // ownClock: the filter's own clock, which paces the stream when the graph has none. Not
    // counted: it is a member of the filter, which deletes this pin before the clock.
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

    // IAMStreamConfig: one capability per entry of kSilenceFormatTable; SetFormat chooses one.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** mt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;

    // IAMBufferNegotiation: the buffer size and count of the next connection.
    STDMETHODIMP SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) override;

    // A request of at most kMaxAllocatorBytes in all and at most CMemAllocator::kMaxBuffers
    // buffers: the bytes alone do not bound what tiny buffers cost, and the pin's own
    // allocator, which it falls back on, grants no more.
    static bool FitsOneAllocator(uint64_t bytesPerBuffer, LONG buffers);
    // Buffers asked for at the least behind a downstream pin that offers an allocator: see
    // BuffersFor.
    static constexpr LONG kSharedAllocatorBuffers = 2;

    // The type of the format a host chose, or of the default format (audio, PCM, an 18-byte
    // WAVEFORMATEX of 48000 Hz, 2 channels, 16 bits).
    HRESULT GetMediaType(CMediaType* mt) override;
    // The chosen format alone at position 0; with none chosen, every entry of kSilenceFormatTable.
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // Only the chosen format; with none chosen, any entry of kSilenceFormatTable.
    HRESULT CheckMediaType(const CMediaType* mt) override;
    // The connection's format becomes the stream's.
    HRESULT SetMediaType(const CMediaType* mt) REQUIRES(m_pFilterLock) override;
    HRESULT BreakConnect() REQUIRES(m_pFilterLock) override;
    // Takes the filter lock itself, so that it may be called directly too (tests do).
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    HRESULT Active() override;
    HRESULT Run(REFERENCE_TIME start) override;
    // Paused after running: the stream holds its next buffer until the next Run.
    HRESULT Pause() override;

    // Sample frames per buffer of the stream's format, as the private interface sets them:
    // E_INVALIDARG, with nothing changed, for zero frames or a buffer of more than
    // kMaxAllocatorBytes; else SetBufferBytes.
    HRESULT SetFramesPerBuffer(uint32_t frames);
    // Bytes per buffer: used from the next buffer, and asked of the allocator at the next
    // connection. Until a size is set, the buffers hold 10 ms of the stream's format; a size
    // set is kept as frames when the format changes. At least one frame of the stream's format
    // and at most kMaxAllocatorBytes: the callers check.
    void SetBufferBytes(uint32_t bytes) {
        m_bufferSizeSet.store(true, std::memory_order_relaxed);
        m_cbBuffer.store(bytes, std::memory_order_relaxed);
    }
    uint32_t BufferBytes() const { return m_cbBuffer.load(std::memory_order_relaxed); }
    // The frames per buffer a host set (SetBufferBytes), or none: the buffers follow the
    // stream format's 10 ms. What the filter's saved settings hold.
    std::optional<uint32_t> FramesPerBufferSet() const {
        if (!m_bufferSizeSet.load(std::memory_order_relaxed)) return std::nullopt;
        return BufferBytes() / StreamFormat().BlockAlign();
    }
    // The entry a host chose through SetFormat, or none: the whole table is offered.
    std::optional<size_t> ChosenFormat() const {
        CAutoLock lock(m_pFilterLock);
        return m_chosenFormat;
    }
    // The format buffers are filled, sized and stamped in: the connection's, else the one a
    // host chose, else the default.
    const PcmFormat& StreamFormat() const {
        return kSilenceFormatTable[m_streamFormat.load(std::memory_order_acquire)];
    }
    // The graph's clock choice, passed on by the filter whenever it changes.
    void SetGraphClock(IReferenceClock* clock);

    // What SetFormat does with a format of the table. offerChanges: the pin would offer other
    // types than now; connectionFits: the connection's type is among those it would offer.
    enum class FormatChange { Take, Reconnect, NotStopped };
    static constexpr FormatChange DecideFormatChange(bool offerChanges, bool connected,
                                                     bool connectionFits, bool stopped) {
        if (!offerChanges) return FormatChange::Take;  // nothing changes
        // The stream stays as it is: only the list offered to the next connection changes.
        if (connected && connectionFits) return FormatChange::Take;
        if (!stopped) return FormatChange::NotStopped;
        return connected ? FormatChange::Reconnect : FormatChange::Take;
    }

    // Stream position of a byte count of the default format, in 100-ns units, exact for any
    // count.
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
    // Buffers to ask of an allocator at connection (under the filter lock).
    LONG BuffersFor() const REQUIRES(m_pFilterLock);
    bool DownstreamOffersAllocator() const;

    enum class Wait { Done, Stopping };
    // m_runGate: bit 0 is set while the graph runs; the bits above count this activation's Runs.
    static constexpr uint32_t kRunning = 1;
    static constexpr uint32_t kOneRun = 2;

    Wait WaitForRun(bool* waitedForFirstRun);
    Wait PaceFor(REFERENCE_TIME position, REFERENCE_TIME length, bool* waitedForFirstRun);
    // The clock read for the buffer at `position`: how far ahead of it the buffer lies.
    silencepacing::Reading ReadClock(REFERENCE_TIME position, uint32_t runs, REFERENCE_TIME* ahead);
    // The same from the last true reading and the performance counter, where there is one.
    silencepacing::Reading EstimateClock(REFERENCE_TIME position, uint32_t runs,
                                         REFERENCE_TIME* ahead) const;
    // The graph's clock as set now, or the filter's own; `runs` is the Run it is chosen for.
    void ChooseClock(uint32_t runs);
    uint32_t BytesFor(IMediaSample* sample, const PcmFormat& format) const;
    // Makes entry `index` the stream's format (under the filter lock, while stopped).
    void UseStreamFormat(size_t index) REQUIRES(m_pFilterLock);
    // The entry the pin streams in while unconnected: the chosen one, else the default.
    size_t OfferedFormat() const REQUIRES(m_pFilterLock) { return m_chosenFormat.value_or(0); }
    // A reconnection SetFormat asks of the graph, and what to put back if it fails.
    struct Reconnection {
        size_t wanted;
        std::optional<size_t> chosenBefore;
        CMediaType typeBefore;
        ComPtr<IPin> peer;
    };
    // SetFormat's decision and, where no reconnection is needed, its change; a reconnection is
    // handed back with the choice already made, and m_reconnecting set.
    HRESULT ChooseFormat(std::optional<size_t> wanted, std::optional<Reconnection>* reconnection);
    struct ReconnectResult {
        HRESULT hr;
        bool tookConnectionApart;  // failed after the graph had disconnected both ends
    };
    // Through the graph, without the filter lock.
    ReconnectResult Reconnect(const Reconnection& reconnection);
    // After a failed Reconnect: puts back this call's own changes, and nothing else.
    void RollBack(const Reconnection& reconnection, const ReconnectResult& result);
    ComPtr<IFilterGraph2> FilterGraph2() const;
    REFERENCE_TIME StreamZero(REFERENCE_TIME now, REFERENCE_TIME position, uint32_t runs);

    // Written by SetProperty on any thread (and by SuggestAllocatorProperties, only while
    // unconnected, and when the stream's format changes), read once per buffer by the streaming
    // thread and under the filter lock at connection.
    std::atomic<uint32_t> m_cbBuffer{kDefaultBufferBytes};
    // Set once a size has been set (SetBufferBytes): a format change then keeps its frames.
    std::atomic<bool> m_bufferSizeSet{false};
    // The entry of kSilenceFormatTable a host chose through SetFormat; none: the whole table.
    std::optional<size_t> m_chosenFormat GUARDED_BY(m_pFilterLock);
    // Set while a SetFormat reconnects the pin, from its choice until it has put back what a
    // failure undoes: other SetFormat calls are refused meanwhile.
    bool m_reconnecting GUARDED_BY(m_pFilterLock) = false;
    // StreamFormat's entry. Written under the filter lock while stopped (at connection, at
    // disconnection and by SetFormat), read by the streaming thread and by SetProperty.
    std::atomic<size_t> m_streamFormat{0};
    // Buffers to ask of the allocator at the next connection, as suggested through
    // IAMBufferNegotiation; 1 unless a host asked for more (and at least kSharedAllocatorBuffers
    // behind a downstream pin that offers an allocator).
    LONG m_cBuffersSuggested GUARDED_BY(m_pFilterLock) = 1;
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
