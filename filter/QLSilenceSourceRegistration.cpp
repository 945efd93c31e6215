#include "QLSilenceSourceRegistration.h"

#include "ComInit.h"
#include "ComPtr.h"
#include "QLSilenceSourceGuids.h"

#include <objbase.h>

namespace qlsilence {

namespace {

// The mapper's answer when there is no such entry to remove.
constexpr HRESULT kNothingToRemove = static_cast<HRESULT>(0x80070002);

}  // namespace

HRESULT InstallCaptureDevice(IFilterMapper2* mapper) {
    if (!mapper) return E_POINTER;
    REGFILTER2 filter{};
    filter.dwVersion = 1;
    filter.dwMerit = kDeviceMerit;
    filter.cPins = static_cast<ULONG>(std::size(kPins));
    filter.rgPins = kPins;
    return mapper->RegisterFilter(CLSID_QLSilenceSource, kFilterName, nullptr, &DeviceCategory(),
                                  kDeviceInstanceName, &filter);
}

HRESULT RemoveCaptureDevice(IFilterMapper2* mapper) {
    if (!mapper) return E_POINTER;
    const HRESULT hr =
        mapper->UnregisterFilter(&DeviceCategory(), kDeviceInstanceName, CLSID_QLSilenceSource);
    if (hr == kNothingToRemove) return S_FALSE;
    return FAILED(hr) ? hr : S_OK;
}

HRESULT RemoveCaptureDevice() {
    // Balances its own entry only; a thread already in another apartment keeps it.
    const ComInit com(COINIT_APARTMENTTHREADED);
    HRESULT hr = S_FALSE;
    {
        ComPtr<IFilterMapper2> mapper;
        if (SUCCEEDED(::CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IFilterMapper2, mapper.PutVoid()))) {
            hr = RemoveCaptureDevice(mapper.Get());
        }
    }
    // The mapper's own DLL may go now that its last object is released.
    ::CoFreeUnusedLibraries();
    return hr;
}

}  // namespace qlsilence
