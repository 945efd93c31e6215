/*
 * Parks an armed QueryAccept between two events, then lets the base class answer.
 */
#include "tests/filter/HoldingSink.h"

#include "tests/common/HangBound.h"

#include <uuids.h>

STDMETHODIMP CHoldingSinkPin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    // Tests and disarms in one step, so one arming holds one call.
    if (m_holdNext.exchange(false)) {
        m_held.Set();
        m_release.Wait(qltest::kHangBoundMs);
    }
    return CBasePin::QueryAccept(pmt);
}

HRESULT CHoldingSinkPin::CheckMediaType(const CMediaType* mt) {
    return mt->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
}
