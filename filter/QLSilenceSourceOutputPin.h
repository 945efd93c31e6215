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
// media types and FillBuffer: fill, stamp, hold. The hold is CSilencePacer's
// (filter/SilencePacer.h), which owns the streaming thread's pacing state and waits.
// SilenceBufferSizing.cpp holds the buffers' sizing, IAMBufferNegotiation and DecideBufferSize;
// QLSilenceSourceOutputPinCaptureInterfaces.cpp the other capture hosts' interfaces, IKsPropertySet
// and IAMStreamConfig (with the reconnection SetFormat may ask).
#pragma once

#include "util/win/ComPtr.h"
#include "util/win/CritSec.h"
#include "format/SilenceFormat.h"
#include "filter/SilencePacer.h"
#include "settings/SilenceSettings.h"
#include "baseclasses/SourceStream.h"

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
    // Stamped on every buffer of the default format, whatever its size; the buffers of the
    // other formats end where the next one starts.
    static constexpr REFERENCE_TIME kBufferDuration = 100000;
    static constexpr REFERENCE_TIME kLatency = 100000;  // 10 ms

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

    // IAMStreamConfig: one capability per entry of kSilenceFormatTable, the chosen one first;
    // SetFormat chooses one.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** mt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;

    // IAMBufferNegotiation: the buffer size and count of the next connection.
    STDMETHODIMP SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) override;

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
    // By the rules of filter/SilenceBufferSizing.h. Takes the filter lock itself, so that it may
    // be called directly too (tests do).
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // A new activation starts again at stream position 0 and waits for its own Run.
    HRESULT Active() override;
    HRESULT Run(REFERENCE_TIME start) override;
    // Paused after running: the stream holds its next buffer until the next Run.
    HRESULT Pause() override;

    // Sample frames per buffer of the stream's format, as the private interface sets them:
    // E_INVALIDARG, with nothing changed, for zero frames or a buffer of more than
    // kMaxAllocatorBytes.
    HRESULT SetFramesPerBuffer(uint32_t frames);
    // Bytes per buffer, whole frames of the stream's format: used from the next buffer, and asked
    // of the allocator at the next connection. Until a size is set, the buffers hold 10 ms of the
    // stream's format; a size set is kept as frames when the format changes. At least one frame
    // of the stream's format and at most kMaxAllocatorBytes: the callers check.
    void SetBufferBytes(uint32_t bytes) {
        CAutoLock lock(m_pFilterLock);
        StoreBufferBytes(bytes);
    }
    uint32_t BufferBytes() const { return m_bufferBytes.load(std::memory_order_relaxed); }
    // The frames per buffer a host set, or none: the buffers follow the stream format's 10 ms.
    // What the filter's saved settings hold.
    std::optional<uint32_t> FramesPerBufferSet() const {
        CAutoLock lock(m_pFilterLock);
        return FramesSet();
    }
    // The entry a host chose through SetFormat, or none: the whole table is offered.
    std::optional<size_t> ChosenFormat() const {
        CAutoLock lock(m_pFilterLock);
        return m_chosenFormat;
    }
    // Both settings, read at once.
    SilenceSettings Settings() const {
        CAutoLock lock(m_pFilterLock);
        return SilenceSettings{m_chosenFormat, FramesSet()};
    }
    // The settings in one step, as a loaded record and the property page set them: the format by
    // SetFormat's rules (with a reconnection where the connection does not fit it, which gets
    // the new frames too) and the frames with it, or, refused, neither. The caller has checked
    // them whole (AreApplicableSettings), so nothing is refused after a part has changed.
    HRESULT ApplySettings(const SilenceSettings& settings, UnnamedFrames unnamed);
    // The format buffers are filled, sized and stamped in: the connection's, else the one a
    // host chose, else the default.
    const PcmFormat& StreamFormat() const {
        return kSilenceFormatTable[m_streamFormat.load(std::memory_order_acquire)];
    }
    // The graph's clock choice, passed on by the filter whenever it changes.
    void SetGraphClock(IReferenceClock* clock) { m_pacer.SetGraphClock(clock); }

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

    // For tests of long streams, after Pause and before Run: where the next buffer's stream
    // position starts.
    void SetBytesDeliveredForTesting(uint64_t bytes) { m_bytesDelivered = bytes; }

protected:
    // Fill, stamp, hold: the buffer's silence and stamp, then the pacer's hold until it is due.
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override { return S_OK; }
    HRESULT OnThreadDestroy() override;
    // A live source: a late buffer is a gap the host hears.
    bool PacedInRealTime() const override { return true; }
    // Ends the pacer's holds, the one way a stop reaches the streaming thread's waits.
    void OnStopRequested() override { m_pacer.Stop(); }
    // Forgets the pacer's wake event; tests check that Runs are still seen.
    void LoseWakeEventForTesting() { m_pacer.LoseWakeEventForTesting(); }

private:
    bool DownstreamOffersAllocator() const;

    // Where a buffer of `bytes` after the bytes delivered lies in the stream, and its stamp.
    struct BufferPlace {
        REFERENCE_TIME start;  // its stream position: the stamp's start
        REFERENCE_TIME end;    // the stream position after it
        REFERENCE_TIME stop;   // the stamp's stop
    };
    BufferPlace PlaceOf(uint32_t bytes, const PcmFormat& format) const;
    // Fills the sample with as many whole frames of silence as BufferBytes() and the sample allow
    // (*filled bytes); VFW_E_BUFFER_OVERFLOW for a sample too small for one frame.
    HRESULT FillWithSilence(IMediaSample* sample, const PcmFormat& format, uint32_t* filled) const;
    uint32_t BytesFor(IMediaSample* sample, const PcmFormat& format) const;
    // Makes entry `index` the stream's format (under the filter lock, while stopped).
    void UseStreamFormat(size_t index) REQUIRES(m_pFilterLock);
    std::optional<uint32_t> FramesSet() const REQUIRES(m_pFilterLock) {
        return m_framesSet ? std::optional<uint32_t>(m_framesSet) : std::nullopt;
    }
    // Sets the frames per buffer (0: none, 10 ms of the format) and the bytes that follow.
    void StoreFrames(uint32_t frames) REQUIRES(m_pFilterLock);
    void StoreBufferBytes(uint32_t bytes) REQUIRES(m_pFilterLock);
    // A change of the settings, SetFormat's or ApplySettings': the format to choose and, where it
    // changes them, the frames per buffer (0: none).
    struct SettingsChange {
        std::optional<size_t> format;
        bool changesFrames = false;
        uint32_t frames = 0;
    };
    HRESULT ChangeSettings(const SettingsChange& change);
    // The entry the pin streams in while unconnected: the chosen one, else the default.
    size_t OfferedFormat() const REQUIRES(m_pFilterLock) { return m_chosenFormat.value_or(0); }
    // A reconnection SetFormat asks of the graph, and what to put back if it fails.
    struct Reconnection {
        size_t wanted;
        std::optional<size_t> chosenBefore;
        CMediaType typeBefore;
        ComPtr<IPin> peer;
        // Where the change set the frames: the count before it, and m_framesChanges after it,
        // so that a failure puts the count back only if no other call has set one since.
        bool changedFrames = false;
        uint32_t framesBefore = 0;
        uint64_t framesChangesAfter = 0;
    };
    // The change's decision and, where no reconnection is needed, the change; a reconnection is
    // handed back with the choice (and the frames) already made, and m_reconnecting set.
    HRESULT ChooseFormat(const SettingsChange& change, std::optional<Reconnection>* reconnection);
    struct ReconnectResult {
        HRESULT hr;
        bool tookConnectionApart;  // failed after the graph had disconnected both ends
    };
    // Through the graph, without the filter lock.
    ReconnectResult Reconnect(const Reconnection& reconnection);
    // After a failed Reconnect: puts back this call's own changes, and nothing else.
    void RollBack(const Reconnection& reconnection, const ReconnectResult& result);
    ComPtr<IFilterGraph2> FilterGraph2() const;

    // The bytes per buffer of m_framesSet in the stream's format. Written under the filter lock
    // whenever either changes, read once per buffer by the streaming thread (without it) and
    // under it at connection.
    std::atomic<uint32_t> m_bufferBytes{kDefaultBufferBytes};
    // The frames per buffer a host set (the private interface, IAMBufferNegotiation, a loaded
    // record, the page), kept as set when the stream's format changes; 0: none, 10 ms.
    uint32_t m_framesSet GUARDED_BY(m_pFilterLock) = 0;
    // Counts every change of m_framesSet, so that a failed reconnection knows whether the count
    // it set is still its own.
    uint64_t m_framesChanges GUARDED_BY(m_pFilterLock) = 0;
    // The entry of kSilenceFormatTable a host chose through SetFormat; none: the whole table.
    std::optional<size_t> m_chosenFormat GUARDED_BY(m_pFilterLock);
    // Set while a SetFormat reconnects the pin, from its choice until it has put back what a
    // failure undoes: other SetFormat calls are refused meanwhile.
    bool m_reconnecting GUARDED_BY(m_pFilterLock) = false;
    // StreamFormat's entry. Written under the filter lock while stopped (at connection, at
    // disconnection and by SetFormat), read by the streaming thread and by SetProperty.
    std::atomic<size_t> m_streamFormat{0};
    // Buffers to ask of the allocator at the next connection, as suggested through
    // IAMBufferNegotiation; 1 unless a host asked for more (and at least
    // silencebuffers::kSharedAllocatorBuffers behind a downstream pin that offers an allocator).
    LONG m_buffersSuggested GUARDED_BY(m_pFilterLock) = 1;
    // Streaming thread only (reset by Active before the thread starts): bytes delivered in this
    // activation, which the stamps count from. 64 bits, so positions never fall back.
    uint64_t m_bytesDelivered = 0;
    // The stream's hold until each buffer is due, and the graph's state it holds on.
    CSilencePacer m_pacer;
};
