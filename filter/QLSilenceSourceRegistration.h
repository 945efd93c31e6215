// What the filter mapper is told about the QL Silence Filter: the filter's name and its pin and
// media type records (constant data, read by the module's class table and by qldevice), and the
// opt-in entry that lists the filter among the audio capture devices. The entry is written only
// on request (qldevice install) and removed by qldevice remove and by DllUnregisterServer.
// Called on the registering tool's thread.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <uuids.h>

#include <iterator>

namespace qlsilence {

inline constexpr wchar_t kFilterName[] = L"QL Silence Filter";

// The media types a graph may meet on the pin: integer PCM and IEEE float (kSilenceFormats).
inline const REGPINTYPES kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                        {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};

// The registered pin name; the live pin calls itself "QL Silence Out". The mapper's record takes
// a writable name, though it only reads it.
inline const REGFILTERPINS kPins[] = {{
    const_cast<LPWSTR>(L"QL_PCM"),
    FALSE,        // bRendered
    TRUE,         // bOutput
    FALSE,        // bZero
    FALSE,        // bMany
    &CLSID_NULL,  // clsConnectsToFilter
    nullptr,      // strConnectsToPin
    static_cast<UINT>(std::size(kPinTypes)),
    kPinTypes,
}};

// The capture device entry: category, instance name (the friendly name hosts show) and merit.
// MERIT_DO_NOT_USE, as the system's own audio capture devices have: hosts pick a capture device
// by name, and automatic graph building never inserts one.
inline const CLSID& DeviceCategory() {
    return CLSID_AudioInputDeviceCategory;
}
inline constexpr const wchar_t* kDeviceInstanceName = kFilterName;
inline constexpr DWORD kDeviceMerit = MERIT_DO_NOT_USE;

// Writes (or rewrites) the device entry for CLSID_QLSilenceSource with the pin records above.
HRESULT InstallCaptureDevice(IFilterMapper2* mapper);
// Removes the device entry: S_OK when one was removed, S_FALSE when there was none. The
// category's Instance key goes with it when the entry's install made that key and it is empty.
HRESULT RemoveCaptureDevice(IFilterMapper2* mapper);
// The same with a filter mapper of its own, in a COM apartment of its own. S_FALSE also when
// the system has no IFilterMapper2: the entry can only have been written through one.
HRESULT RemoveCaptureDevice();

}  // namespace qlsilence
