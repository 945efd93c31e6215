// CSourceStream: an output pin of a CSource with its own streaming thread. Pausing the filter
// from stopped starts the thread, which fetches empty samples, has FillBuffer fill them and
// delivers them until a command, end of stream, or a failure; stopping ends the thread.
// Offers one media type through the single-type GetMediaType hook.
#pragma once

#include "baseclasses/AMThread.h"
#include "baseclasses/BaseOutputPin.h"
#include "baseclasses/DeadlineWait.h"

#include <atomic>

class CSource;

class CSourceStream : public CAMThread, public CBaseOutputPin {
public:
    CSourceStream(const wchar_t* objectName, HRESULT* phr, CSource* filter, const wchar_t* pinName);
    // Leaves the filter's pin array. The streaming thread must be gone by now; a derived pin
    // whose FillBuffer uses its own members ends it first with StopStreaming.
    ~CSourceStream() override;

    enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

    // The 1-based place in the filter's pin array, as decimal text.
    STDMETHODIMP QueryId(LPWSTR* id) override;

    HRESULT Active() override;
    HRESULT Inactive() override;

    // Position 0 is the single type of GetMediaType(CMediaType*); later ones VFW_S_NO_MORE_ITEMS.
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // Only a type equal to the single type is accepted.
    HRESULT CheckMediaType(const CMediaType* mt) override;

protected:
    // The single type; called under the filter lock.
    virtual HRESULT GetMediaType(CMediaType* mt) REQUIRES(m_pFilterLock) = 0;
    // S_OK: deliver the sample; S_FALSE: end of stream; a failure: end of stream and an
    // EC_ERRORABORT report.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT DoBufferProcessingLoop();
    DWORD ThreadProc() override;

    // True from the moment the pin starts to stop until it is next activated, so that a
    // FillBuffer waiting for a start or pacing a buffer can give up at once: the stopping thread
    // waits for the streaming thread to end. A buffer filled while this is true is never
    // delivered. Read once per buffer, from memory; waits learn of it through StreamWake.
    bool StopRequested() const { return m_stopping.load(std::memory_order_acquire); }
    // Ends the streaming thread if it still runs (decommit, stop, exit, wait).
    void StopStreaming();
    // The streaming thread's waits for time or for a state change: StopStreaming wakes it (after
    // StopRequested is set), and so may a derived pin's own state changes.
    CDeadlineWait& StreamWake() { return m_streamWake; }

    CSource* const m_pSourceFilter;  // not counted: the filter owns the pin

private:
    HRESULT StartStreaming();
    HRESULT HandleFilledSample(ComPtr<IMediaSample>& sample, HRESULT filled, bool* leave);

    // Set by StopStreaming and cleared by Active, on host threads whose state changes the
    // filter serialises (Active under the filter lock, StopStreaming without it).
    std::atomic<bool> m_stopping{false};
    CDeadlineWait m_streamWake;
};
