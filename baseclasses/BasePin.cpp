/*
 * Implements the connection handshake and the default answers of a DirectShow pin. On the
 * connecting side, Connect narrows the choice to concrete media types and AttemptConnection tries
 * one: TakePeer checks and stores the peer and type, the peer's ReceiveConnection does its half,
 * then CompleteConnect finishes ours. ReceiveConnection goes through the same TakePeer and
 * CompleteConnect for the other end. Failures after the peer is stored, and Disconnect, go through
 * ClearConnection. m_Connected alone decides whether the pin counts as connected, and it changes
 * only while the filter is stopped.
 */
#include "baseclasses/BasePin.h"

#include "baseclasses/Enumerators.h"

#include <algorithm>
#include <cstring>
#include <new>

CBasePin::CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   const wchar_t* pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr, phr),
      m_pFilterLock(lock),
      m_pFilter(filter),
      m_name(pinName ? pinName : L""),
      m_dir(direction) {}

CBasePin::~CBasePin() = default;

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
    if (!receivePin) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    CMediaType wanted;
    if (pmt) wanted = *pmt;
    return AgreeMediaType(receivePin, pmt ? &wanted : nullptr);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* pmt) {
    // A fully specified type gets exactly one attempt; the enumerators are consulted only for a
    // null or partial type.
    if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(receivePin, pmt);

    // The receiver's preferences first, then ours.
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    // Only the source of the type list changes between the two passes; the connection attempt goes
    // to receivePin in both.
    IPin* candidates[] = {receivePin, this};
    for (IPin* source : candidates) {
        ComPtr<IEnumMediaTypes> types;
        if (FAILED(source->EnumMediaTypes(types.Put())) || !types) continue;
        HRESULT hr = TryMediaTypes(receivePin, pmt, types.Get());
        if (SUCCEEDED(hr)) return hr;
        // Keeps the more telling error: if the receiver's list ended in a refused attempt and ours
        // holds no match, the caller gets the refusal, not VFW_E_NO_ACCEPTABLE_TYPES.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
    }
    return last;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* pmt, IEnumMediaTypes* types) {
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &next, &fetched) != S_OK || fetched != 1) return last;
        CMediaType candidate(*next);
        // The enumerator's allocation is freed before the filter and the attempt, so neither the
        // continue nor the return below can leak it.
        DeleteMediaType(next);
        if (pmt && !candidate.MatchesPartial(pmt)) continue;
        HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return hr;
        last = hr;
    }
}

// Both ends of a connection start this way: the peer and the type pass our checks, and we keep
// them. On failure nothing is kept.
HRESULT CBasePin::TakePeer(IPin* peer, const CMediaType* mt) {
    if (HRESULT hr = CheckConnect(peer); FAILED(hr)) {
        // BreakConnect also runs when the checks fail, before any peer was stored, so an override
        // must cope with having nothing to undo.
        BreakConnect();
        return hr;
    }
    // S_FALSE is a success code but means refusal here, so it is turned into a failure that the
    // callers' FAILED tests notice.
    if (HRESULT hr = CheckMediaType(mt); hr != S_OK) {
        BreakConnect();
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Stored before SetMediaType, so an override of that hook can already reach the peer through
    // GetConnected().
    m_Connected = ComPtr<IPin>(peer);
    if (HRESULT hr = SetMediaType(mt); FAILED(hr)) {
        ClearConnection();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* mt) {
    if (HRESULT hr = TakePeer(receivePin, mt); FAILED(hr)) return hr;
    if (HRESULT hr = receivePin->ReceiveConnection(this, mt); FAILED(hr)) {
        ClearConnection();
        return hr;
    }
    if (HRESULT hr = CompleteConnect(receivePin); FAILED(hr)) {
        // The peer has already accepted by now; without this call it would go on believing it is
        // connected to us.
        receivePin->Disconnect();
        ClearConnection();
        return hr;
    }
    return S_OK;
}

void CBasePin::ClearConnection() {
    // The peer is dropped first, so BreakConnect overrides see GetConnected() as null. m_mt keeps
    // its old value, which is why ConnectionMediaType tests IsConnected() before using it.
    m_Connected = nullptr;
    BreakConnect();
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
    if (!connector || !pmt) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    const CMediaType mt(*pmt);
    if (HRESULT hr = TakePeer(connector, &mt); FAILED(hr)) return hr;
    if (HRESULT hr = CompleteConnect(connector); FAILED(hr)) {
        ClearConnection();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pFilterLock);
    // Tested before the connection, so an unconnected pin on an active filter reports
    // VFW_E_NOT_STOPPED, not S_FALSE.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (!IsConnected()) return S_FALSE;
    ClearConnection();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    *pin = nullptr;
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    return m_Connected.CopyTo(pin);
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    if (!IsConnected()) {
        // Leaves null pointers behind, so a caller that frees the structure despite the error does
        // no harm.
        std::memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    // The caller receives a counted reference and must release it.
    info->pFilter->AddRef();
    // Cuts long names to fit: achName holds 128 characters, so a 200-character name yields 127 and
    // the terminator lands at index 127.
    const size_t n = std::min(m_name.size(), std::size(info->achName) - 1);
    std::wmemcpy(info->achName, m_name.c_str(), n);
    info->achName[n] = L'\0';
    info->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    // The extra character is the terminator, copied along from c_str(): "Out" takes 4 characters,
    // 8 bytes. The caller frees the block with CoTaskMemFree.
    const size_t bytes = (m_name.size() + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, m_name.c_str(), bytes);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    const CMediaType mt(*pmt);
    // Every result other than S_OK, errors included, becomes S_FALSE, a plain "no".
    return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    return CEnumMediaTypes::Create(this, nullptr, ppEnum);
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    // By DirectShow convention this means that every input pin feeds every output pin.
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CAutoLock lock(m_pFilterLock);
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
    CAutoLock lock(m_pFilterLock);
    m_pQSink = sink;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
    // An override that skips this base version leaves m_mt stale, and ConnectionMediaType would
    // report the wrong type.
    m_mt = *mt;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION theirs;
    if (HRESULT hr = pin->QueryDirection(&theirs); FAILED(hr)) return hr;
    // Only opposite directions can connect; two inputs or two outputs are refused.
    return theirs == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
    // The base pin offers no types: position 0 already ends the list. That end is a success code,
    // so callers must compare with S_OK and not rely on FAILED.
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}
