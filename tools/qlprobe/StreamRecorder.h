// The probe's Sample Grabber callback: notes each buffer's stamps and arrival time and copies its
// bytes into chunks, so the streaming thread only copies while the main thread checks and writes
// the data. SampleCB runs on the graph's streaming thread; everything else on the main thread.
#pragma once

#include "util/win/ComPtr.h"

#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstdint>
#include <mutex>
#include <vector>

struct BufferRecord {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool stamped = false;        // the sample carried both times
    uint32_t bytes = 0;          // bytes the sample declared
    REFERENCE_TIME clockAt = 0;  // the measuring clock when the buffer reached the grabber
    int64_t counterAt = 0;       // the performance counter at the same moment
};

using ByteChunk = std::vector<uint8_t>;

class StreamRecorder : public ISampleGrabberCB {
public:
    // expectedBuffers sizes the record list so the streaming thread rarely allocates.
    explicit StreamRecorder(size_t expectedBuffers);
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    // The clock read at each arrival. Set before the graph runs and left alone while it streams.
    void SetClock(IReferenceClock* clock) { m_clock = ComPtr<IReferenceClock>(clock); }

    // Lives on the probe's stack and outlives the graph: the grabber's references count nothing.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

    // Full chunks, oldest first; with `all` (once the graph has stopped) the partly filled one
    // too. Give them back through Recycle so the streaming thread reuses their memory.
    std::vector<ByteChunk> TakeChunks(bool all);
    void Recycle(std::vector<ByteChunk> chunks);
    std::vector<BufferRecord> TakeRecords();

private:
    static constexpr size_t kChunkBytes = size_t{64} * 1024;
    void CopyLocked(const uint8_t* data, size_t bytes);

    // Written before the graph runs; the streaming thread only reads it.
    ComPtr<IReferenceClock> m_clock;

    std::mutex m_mutex;
    std::vector<BufferRecord> m_records;  // guarded by m_mutex
    ByteChunk m_filling;                  // guarded by m_mutex
    std::vector<ByteChunk> m_full;        // guarded by m_mutex
    std::vector<ByteChunk> m_spare;       // guarded by m_mutex
};
