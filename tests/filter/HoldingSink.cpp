/*
 * The input pin and filter here form a sink for tests: audio types connect, and samples are
 * counted as processed without being looked at. An armed QueryAccept parks its calling thread
 * between two events, m_held towards the test and m_release back from it, then gives the base
 * class's normal answer.
 */
#include "tests/filter/HoldingSink.h"

#include "tests/common/HangBound.h"

#include <uuids.h>

namespace {

// {6F1C2A94-3D5E-4B7A-9C81-2E4D6B8A0F13}
const CLSID CLSID_HoldingSink = {
    0x6F1C2A94, 0x3D5E, 0x4B7A, {0x9C, 0x81, 0x2E, 0x4D, 0x6B, 0x8A, 0x0F, 0x13}};

}  // namespace

CHoldingSink::CHoldingSink() : CBaseFilter(L"holding sink", nullptr, &m_lock, CLSID_HoldingSink) {}

CHoldingSinkPin::CHoldingSinkPin(CBaseFilter* filter, CCritSec* lock)
    : CBasePin(L"holding sink pin", filter, lock, nullptr, L"In", PINDIR_INPUT) {}

STDMETHODIMP CHoldingSinkPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CHoldingSinkPin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    // The exchange disarms the hold in the same step, so a later query passes straight through.
    if (m_holdNext.exchange(false)) {
        m_held.Set();
        m_release.Wait(qltest::kHangBoundMs);
    }
    return CBasePin::QueryAccept(pmt);
}

HRESULT CHoldingSinkPin::CheckMediaType(const CMediaType* mt) {
    return mt->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
}

STDMETHODIMP CHoldingSinkPin::ReceiveMultiple(IMediaSample**, long count, long* processed) {
    *processed = count;
    return S_OK;
}
