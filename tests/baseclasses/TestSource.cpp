/*
 * Produces a predictable audio stream whose allocator request and ending a test can set. The
 * filter's constructor creates its one stream; at connection DecideBufferSize puts the chosen
 * request to the allocator, and at each start OnThreadStartPlay resets the position before
 * FillBuffer stamps and fills samples. ScriptEnd and RequestBuffers write plain fields, so call
 * them before streaming and before connecting respectively.
 */
#include "tests/baseclasses/TestSource.h"

#include "baseclasses/DeadlineWait.h"

#include <mmreg.h>
#include <uuids.h>

#include <cstring>

const CLSID CLSID_TestSource = {
    0x6A1C23C2, 0x2F73, 0x4E5A, {0x9E, 0x41, 0x52, 0xC9, 0xB4, 0xE0, 0xD0, 0x01}};

CTestSource::CTestSource() : CSource(L"test source", nullptr, CLSID_TestSource) {
    HRESULT hr = S_OK;
    m_stream = new CTestStream(&hr, this);
}

CTestSource::~CTestSource() = default;

CTestStream::CTestStream(HRESULT* phr, CTestSource* filter)
    : CSourceStream(L"test stream", phr, filter, L"Test Out") {}

void CTestStream::ScriptEnd(long buffers, HRESULT endResult) {
    m_endAfter = buffers;
    m_endResult = endResult;
}

void CTestStream::RequestBuffers(long count, long bytes) {
    m_requestCount = count;
    m_requestBytes = bytes;
}

HRESULT CTestStream::GetMediaType(CMediaType* mt) {
    if (!mt) return E_POINTER;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.wBitsPerSample = 8;
    format.nBlockAlign = 1;
    format.nAvgBytesPerSec = 8000;
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof(format));
    return S_OK;
}

HRESULT CTestStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    request->cBuffers = m_requestCount;
    request->cbBuffer = m_requestBytes;
    if (HRESULT hr = allocator->SetProperties(request, &m_granted); FAILED(hr)) return hr;
    // A smaller grant fails the connection and a larger one passes; the number of buffers granted
    // is not compared.
    return m_granted.cbBuffer < m_requestBytes ? E_FAIL : S_OK;
}

HRESULT CTestStream::OnThreadStartPlay() {
    // m_filled is not reset here, so a ScriptEnd count runs across restarts: after 3 buffers in
    // one run, a limit of 5 leaves 2 for the next.
    m_position = 0;
    m_choiceMadeAtFirstFill.store(-1);
    return S_OK;
}

HRESULT CTestStream::FillBuffer(IMediaSample* sample) {
    if (m_endAfter >= 0 && m_filled.load() >= m_endAfter) return m_endResult;
    if (m_position == 0) {
        m_choiceMadeAtFirstFill.store(CDeadlineWait::ProcessChoiceMade() ? 1 : 0);
        m_fillingThread.store(::GetCurrentThreadId());
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const long bytes = std::min<long>(kBufferBytes, sample->GetSize());
    // The cast keeps the low eight bits, so with m_filled at 2 the bytes run 2, 3, 4 and wrap from
    // 255 to 0.
    for (long i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>(m_filled.load() + i);
    sample->SetActualDataLength(bytes);
    REFERENCE_TIME start = m_position, stop = m_position + kBufferDuration;
    sample->SetTime(&start, &stop);
    m_position = stop;
    ++m_filled;
    return S_OK;
}
