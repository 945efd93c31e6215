/*
 * Receives samples on the streaming thread and hands them to the main thread through lists guarded
 * by one mutex. SampleCB notes a record and copies the bytes into the chunk being filled; full
 * chunks wait until TakeChunks collects them, and Recycle returns their memory to the spare list.
 */
#include "tools/qlprobe/StreamRecorder.h"

#include <algorithm>
#include <cstring>
#include <utility>

StreamRecorder::StreamRecorder(size_t expectedBuffers) {
    m_records.reserve(expectedBuffers);
    m_filling.reserve(kChunkBytes);
    // Eight spare chunks of 64 KiB let the streaming thread fill 512 KiB beyond the first chunk
    // before it must allocate.
    for (int i = 0; i < 8; ++i) {
        m_spare.emplace_back().reserve(kChunkBytes);
    }
}

STDMETHODIMP StreamRecorder::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP StreamRecorder::SampleCB(double, IMediaSample* sample) {
    // The arrival time first, before any work of ours delays it.
    BufferRecord record;
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    record.counterAt = counter.QuadPart;
    if (m_clock) m_clock->GetTime(&record.clockAt);

    // Compared with S_OK because GetTime also has a success code for a sample that has a start but
    // no stop time.
    record.stamped = sample->GetTime(&record.start, &record.stop) == S_OK;
    const long length = sample->GetActualDataLength();
    record.bytes = length > 0 ? static_cast<uint32_t>(length) : 0;
    BYTE* data = nullptr;
    // A buffer whose bytes cannot be read is still counted: the data tally then falls short of
    // the declared bytes, and the report says the data was not all seen to be zero.
    const bool readable = SUCCEEDED(sample->GetPointer(&data)) && data;

    // Taken after the clocks are read, so waiting for the main thread does not count as lateness.
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
    if (readable) CopyLocked(data, record.bytes);
    return S_OK;
}

// The caller holds m_mutex. A buffer may span chunks: with 60000 bytes already in the chunk, 10000
// more fill it with 5536 and put 4464 into the next.
void StreamRecorder::CopyLocked(const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
        const size_t room = kChunkBytes - m_filling.size();
        const size_t part = std::min(room, bytes);
        m_filling.insert(m_filling.end(), data, data + part);
        data += part;
        bytes -= part;
        if (m_filling.size() < kChunkBytes) break;
        m_full.push_back(std::move(m_filling));
        if (m_spare.empty()) {
            m_filling = ByteChunk();
        } else {
            m_filling = std::move(m_spare.back());
            m_spare.pop_back();
        }
        // Reserving allocates only when no spare was left, as a recycled chunk keeps its capacity.
        m_filling.clear();
        m_filling.reserve(kChunkBytes);
    }
}

std::vector<ByteChunk> StreamRecorder::TakeChunks(bool all) {
    std::lock_guard lock(m_mutex);
    std::vector<ByteChunk> taken = std::move(m_full);
    m_full.clear();
    // Before the end the partly filled chunk stays, so the streaming thread can go on appending to
    // it.
    if (all && !m_filling.empty()) {
        taken.push_back(std::move(m_filling));
        m_filling = ByteChunk();
    }
    return taken;
}

void StreamRecorder::Recycle(std::vector<ByteChunk> chunks) {
    std::lock_guard lock(m_mutex);
    for (ByteChunk& chunk : chunks) {
        chunk.clear();
        m_spare.push_back(std::move(chunk));
    }
}

std::vector<BufferRecord> StreamRecorder::TakeRecords() {
    std::lock_guard lock(m_mutex);
    // Leaves an empty list behind, so a second call returns just what arrived since.
    return std::exchange(m_records, {});
}
