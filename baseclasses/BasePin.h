// CBasePin: IPin and IQualityControl for one pin of a CBaseFilter, with media type agreement
// (Connect tries the receiver's types, then ours) and the hooks a derived pin fills in. Runs
// under the filter lock on the graph's threads. The pin has no count of its own: every
// reference to it is a reference to its filter.
#pragma once

#include "baseclasses/BaseFilter.h"
#include "util/win/ComPtr.h"
#include "util/win/CritSec.h"
#include "baseclasses/MediaType.h"
#include "baseclasses/Unknown.h"

#include <dshow.h>

#include <string>

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
             const wchar_t* pinName, PIN_DIRECTION direction);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Counted on the filter, which owns the pin.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    // Hooks for the derived pin.
    // The connection hooks run under the filter lock.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* mt) REQUIRES(m_pFilterLock);
    virtual HRESULT CheckConnect(IPin* pin) REQUIRES(m_pFilterLock);
    virtual HRESULT BreakConnect() REQUIRES(m_pFilterLock);
    virtual HRESULT CompleteConnect(IPin* receivePin) REQUIRES(m_pFilterLock);
    // Preferred types, position 0 first; VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int position, CMediaType* mt);
    virtual LONG GetMediaTypeVersion() { return 1; }
    // State changes, called by the filter one at a time. Active (pause from stopped), Run and
    // Pause (pause from running) run under the filter lock; Inactive (stop) runs without it, so
    // that it may wait for a streaming thread that needs the lock, while the filter still
    // counts as active.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }
    virtual HRESULT Pause() { return S_OK; }

    bool IsConnected() const { return static_cast<bool>(m_Connected); }
    IPin* GetConnected() const { return m_Connected.Get(); }
    // Under the filter lock; false until a Stop of the filter has ended every streaming thread,
    // so Connect and Disconnect are refused until then. Not checked inside: m_pFilterLock is the
    // lock m_pFilter->FilterLock() returns, which the analysis cannot know of two pointers.
    bool IsStopped() const REQUIRES(m_pFilterLock) NO_THREAD_SAFETY_ANALYSIS {
        return m_pFilter->IsStopped();
    }
    const wchar_t* Name() const { return m_name.c_str(); }
    CBaseFilter* Filter() const { return m_pFilter; }

protected:
    CCritSec* const m_pFilterLock;  // the filter's lock (FilterLock()); not owned
    CBaseFilter* const m_pFilter;   // not counted: the filter owns the pin and outlives it
    // The peer pin while connected. Changed under the filter lock, and read without it by the
    // streaming thread and by Inactive: while the filter is not stopped no connection can change.
    // So it is not annotated as guarded.
    ComPtr<IPin> m_Connected;
    CMediaType m_mt GUARDED_BY(m_pFilterLock);              // the connection's type
    REFERENCE_TIME m_tStart GUARDED_BY(m_pFilterLock) = 0;  // the current segment
    REFERENCE_TIME m_tStop GUARDED_BY(m_pFilterLock) = MAXLONGLONG;
    double m_dRate GUARDED_BY(m_pFilterLock) = 1.0;

private:
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* pmt) REQUIRES(m_pFilterLock);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* pmt, IEnumMediaTypes* types)
        REQUIRES(m_pFilterLock);
    HRESULT TakePeer(IPin* peer, const CMediaType* mt) REQUIRES(m_pFilterLock);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* mt) REQUIRES(m_pFilterLock);
    void ClearConnection() REQUIRES(m_pFilterLock);

    const std::wstring m_name;
    const PIN_DIRECTION m_dir;
    IQualityControl* m_pQSink GUARDED_BY(m_pFilterLock) = nullptr;  // not counted
};
