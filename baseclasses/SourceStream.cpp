#include "baseclasses/SourceStream.h"

#include "baseclasses/DeadlineWait.h"
#include "baseclasses/MediaThreadPriority.h"
#include "baseclasses/Source.h"

#include <cstring>
#include <optional>
#include <string>

CSourceStream::CSourceStream(const wchar_t* objectName, HRESULT* phr, CSource* filter,
                             const wchar_t* pinName)
    : CBaseOutputPin(objectName, filter, filter->FilterLock(), phr, pinName),
      m_pSourceFilter(filter) {
    filter->AddPin(this);
}

CSourceStream::~CSourceStream() {
    // From this destructor OnStopRequested runs this class's empty version, not a derived
    // override, so a pin that waits in FillBuffer has to call StopStreaming in its own destructor.
    StopStreaming();
    m_pSourceFilter->RemovePin(this);
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = nullptr;
    const int place = m_pSourceFilter->FindPinNumber(this);
    if (place < 0) return VFW_E_NOT_FOUND;
    const std::wstring text = std::to_wstring(place + 1);
    // Includes the terminator: place 0 gives "1", two characters and so 4 bytes. The caller frees
    // the text with CoTaskMemFree.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, text.c_str(), bytes);
    return S_OK;
}

HRESULT CSourceStream::GetMediaType(int position, CMediaType* mt) {
    CAutoLock lock(m_pFilterLock);
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(mt);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    CMediaType ours;
    if (FAILED(GetMediaType(&ours))) return E_FAIL;
    return ours == *mt ? S_OK : E_FAIL;
}

HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilterLock);
    if (!IsStopped()) return S_FALSE;
    if (!IsConnected()) return S_OK;
    if (HRESULT hr = CBaseOutputPin::Active(); FAILED(hr)) return hr;
    return StartStreaming();
}

HRESULT CSourceStream::StartStreaming() {
    if (!Create()) return E_FAIL;
    if (HRESULT hr = static_cast<HRESULT>(CallWorker(CMD_INIT)); FAILED(hr)) {
        Close();  // the thread ended after OnThreadCreate failed
        return hr;
    }
    // The thread replies before it enters the delivery loop, so this does not wait for a first
    // sample.
    return static_cast<HRESULT>(CallWorker(CMD_PAUSE));
}

// Called without the filter lock (the streaming thread may need it until it ends). The
// connection and the allocator cannot change meanwhile: the filter refuses Connect and
// Disconnect until its Stop has returned.
HRESULT CSourceStream::Inactive() {
    if (!IsConnected()) return S_OK;
    StopStreaming();
    return S_OK;
}

void CSourceStream::StopStreaming() {
    OnStopRequested();
    // Decommit first: a GetBuffer blocked on a full allocator would otherwise never return.
    if (m_pAllocator) m_pAllocator->Decommit();
    if (!ThreadExists()) return;
    // The delivery loop answers CMD_EXIT with E_UNEXPECTED and goes on, so CMD_STOP has to bring
    // the thread back to ThreadProc first.
    CallWorker(CMD_STOP);
    CallWorker(CMD_EXIT);
    Close();
}

DWORD CSourceStream::ThreadProc() {
    DWORD command;
    while ((command = GetRequest()) != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));

    // Given back when this function returns, after OnThreadDestroy.
    std::optional<CMediaThreadPriority> priority;
    if (PacedInRealTime()) {
        priority.emplace();
        CDeadlineWait::ProcessMechanism();  // at the priority its waits will have
    }
    if (HRESULT hr = OnThreadCreate(); FAILED(hr)) {
        OnThreadDestroy();
        Reply(static_cast<DWORD>(hr));
        return 1;
    }
    Reply(S_OK);

    for (;;) {
        command = GetRequest();
        if (command == CMD_EXIT) {
            Reply(S_OK);
            break;
        }
        switch (command) {
            case CMD_PAUSE:
            case CMD_RUN:
                Reply(S_OK);
                DoBufferProcessingLoop();
                break;
            case CMD_STOP:
                Reply(S_OK);
                break;
            default:
                Reply(static_cast<DWORD>(E_NOTIMPL));
                break;
        }
    }
    OnThreadDestroy();
    return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    DWORD command;
    do {
        // CheckRequest only looks at a command. Pause and run are taken with GetRequest below,
        // while a stop stays pending, so that ThreadProc takes it and replies.
        while (!CheckRequest(&command)) {
            ComPtr<IMediaSample> sample;
            // A failure, such as from a decommitted allocator, does not end the loop: it sleeps a
            // millisecond and looks for a command again, which is how a stop gets noticed.
            if (FAILED(GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0))) {
                ::Sleep(1);
                continue;
            }
            bool leave = false;
            HRESULT hr = HandleFilledSample(sample, FillBuffer(sample.Get()), &leave);
            if (leave) return hr;
        }
        // Pause and run are answered here and the loop goes on; stop ends it.
        if (command == CMD_PAUSE || command == CMD_RUN) {
            GetRequest();
            Reply(S_OK);
        } else if (command != CMD_STOP) {
            GetRequest();
            Reply(static_cast<DWORD>(E_UNEXPECTED));
        }
    } while (command != CMD_STOP);
    return S_FALSE;
}

HRESULT CSourceStream::HandleFilledSample(ComPtr<IMediaSample>& sample, HRESULT filled,
                                          bool* leave) {
    if (filled == kFillAbandoned) {  // a stop is under way: nothing to deliver or report
        sample.Reset();
        *leave = true;
        return S_OK;
    }
    if (filled == S_OK) {
        HRESULT delivered = Deliver(sample.Get());
        sample.Reset();
        *leave = delivered != S_OK;  // downstream refused: end quietly, wait for a command
        return S_OK;
    }
    sample.Reset();
    DeliverEndOfStream();
    *leave = true;
    if (filled == S_FALSE) return S_OK;
    m_pFilter->NotifyEvent(EC_ERRORABORT, filled, 0);
    return filled;
}
