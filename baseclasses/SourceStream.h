// CSourceStream: an output pin of a CSource with its own streaming thread. Pausing the filter
// from stopped starts the thread, which fetches empty samples, has FillBuffer fill them and
// delivers them until a command, end of stream, or a failure; stopping ends the thread.
// Offers one media type through the single-type GetMediaType hook.
#pragma once

#include "baseclasses/AMThread.h"
#include "baseclasses/BaseOutputPin.h"

class CSource;

class CSourceStream : public CAMThread, public CBaseOutputPin {
public:
    CSourceStream(const wchar_t* objectName, HRESULT* phr, CSource* filter, const wchar_t* pinName);
    // Leaves the filter's pin array. The streaming thread must be gone by now; a derived pin
    // whose FillBuffer uses its own members ends it first with StopStreaming.
    ~CSourceStream() override;

    enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
    // What FillBuffer answers for a sample it gave up on because the pin is stopping: a success
    // code of the framework's own, which never leaves the streaming thread's loop.
    static constexpr HRESULT kFillAbandoned = MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 0x7F01);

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
    // S_OK: deliver the sample; S_FALSE: end of stream; kFillAbandoned: the stream is stopping
    // (see OnStopRequested), the sample is dropped and the loop waits for the stop; a failure:
    // end of stream and an EC_ERRORABORT report.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    // True for a source that holds each buffer until its time: its streaming thread then runs,
    // from its start to its end, at the priority a media thread asks for (CMediaThreadPriority),
    // for a busy machine would otherwise leave it waiting past its deadlines; and before it
    // reports the stream started, the thread makes the process's choice of deadline wait
    // (CDeadlineWait::ProcessMechanism, timed once per process) so that its first buffer does
    // not pay for it. A source that delivers as fast as it can must not ask: at that priority it
    // would starve everything else.
    virtual bool PacedInRealTime() const { return false; }
    virtual HRESULT DoBufferProcessingLoop();
    DWORD ThreadProc() override;

    // Ends the streaming thread if it still runs: OnStopRequested, then decommit, stop, exit,
    // wait.
    void StopStreaming();
    // The first step of StopStreaming, on the stopping thread and without the filter lock: a
    // FillBuffer that waits (for a start, for its time) must end its wait now and answer
    // kFillAbandoned, for the thread is joined next. A derived pin that waits in FillBuffer tells
    // its waits here; the framework's own channel to the thread is its commands.
    virtual void OnStopRequested() {}

    CSource* const m_pSourceFilter;  // not counted: the filter owns the pin

private:
    HRESULT StartStreaming();
    HRESULT HandleFilledSample(ComPtr<IMediaSample>& sample, HRESULT filled, bool* leave);
};
