// A small source filter built on CSource/CSourceStream for the base-class tests: one output pin
// offering 8-bit mono PCM at 8 kHz in 800-byte buffers stamped 100 ms apart, with a byte counter
// as content, and a scripted end (end of stream or a failure after a number of buffers).
#pragma once

#include "baseclasses/MediaType.h"
#include "baseclasses/Source.h"
#include "baseclasses/SourceStream.h"

#include <atomic>

// {6A1C23C2-2F73-4E5A-9E41-52C9B4E0D001}
extern const CLSID CLSID_TestSource;

class CTestStream;

class CTestSource : public CSource {
public:
    CTestSource();
    ~CTestSource() override;
    CTestStream* Stream() const { return m_stream; }

private:
    CTestStream* m_stream;  // owned through the pin array
};

class CTestStream : public CSourceStream {
public:
    static constexpr long kBufferBytes = 800;
    static constexpr REFERENCE_TIME kBufferDuration = 1'000'000;  // 100 ms

    CTestStream(HRESULT* phr, CTestSource* filter);
    using CSourceStream::CheckMediaType;
    using CSourceStream::GetMediaType;

    // After this many buffers FillBuffer answers `endResult` (S_FALSE or a failure); -1: never.
    void ScriptEnd(long buffers, HRESULT endResult);
    // Asked of the allocator at connection; the last properties it granted.
    void RequestBuffers(long count, long bytes);
    ALLOCATOR_PROPERTIES Granted() const { return m_granted; }
    long BuffersFilled() const { return m_filled.load(); }
    // From the next start on, the stream counts as paced in real time (PacedInRealTime).
    void PaceInRealTime() { m_paced.store(true); }
    // Whether the process's choice of deadline wait was made when the first buffer of the last
    // start was filled (-1: no buffer yet), and the thread that filled it.
    int ChoiceMadeAtFirstFill() const { return m_choiceMadeAtFirstFill.load(); }
    DWORD FillingThread() const { return m_fillingThread.load(); }

protected:
    HRESULT GetMediaType(CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadStartPlay() override;
    bool PacedInRealTime() const override { return m_paced.load(); }

private:
    std::atomic<long> m_filled{0};  // streaming thread writes, test reads
    std::atomic<bool> m_paced{false};
    std::atomic<int> m_choiceMadeAtFirstFill{-1};  // streaming thread writes, test reads
    std::atomic<DWORD> m_fillingThread{0};         // streaming thread writes, test reads
    long m_endAfter = -1;                          // set before streaming
    HRESULT m_endResult = S_FALSE;
    long m_requestCount = 1, m_requestBytes = kBufferBytes;
    ALLOCATOR_PROPERTIES m_granted{};  // under the filter lock, at connection
    REFERENCE_TIME m_position = 0;     // streaming thread only
};
