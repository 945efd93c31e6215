// The opt-in entries that list the QL Silence Filter among the audio capture devices, each with a
// name and settings of its own, registered with the pin records of FilterMapperRecords.h. An entry
// is written only on request (qldevice install) and removed by qldevice remove, and all of them by
// DllUnregisterServer. Called on the registering tool's thread.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <uuids.h>

#include "Include/QeloFilterInterface.h"
#include "devices/FilterMapperRecords.h"
#include "settings/DeviceEntryValues.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlsilence {

// The capture device entry: category, instance name (the friendly name hosts show) and merit.
// MERIT_DO_NOT_USE, as the system's own audio capture devices have: hosts pick a capture device
// by name, and automatic graph building never inserts one.
inline const CLSID& DeviceCategory() {
    return CLSID_AudioInputDeviceCategory;
}
// The default entry's name, as the host header publishes it: the filter's own name.
inline constexpr const wchar_t* kDeviceInstanceName = QELO_DEFAULT_DEVICE_NAME;
static_assert(std::wstring_view(QELO_DEFAULT_DEVICE_NAME) == kFilterName);
inline constexpr DWORD kDeviceMerit = MERIT_DO_NOT_USE;

// A device entry: its name and the values of DeviceEntryValues.h's table it holds (the format's
// text, the frames per buffer, ...), each left out when not given.
struct DeviceEntry {
    std::wstring name = kDeviceInstanceName;  // instance and friendly name
    EntryValues values;
};

// The answer of InstallCaptureDevice and RemoveCaptureDevice when the entry of that name is
// another filter's (its CLSID value is not CLSID_QLSilenceSource, or it has none): the entry is
// left as it was. A failure code with the customer bit set, which no system component returns.
inline constexpr HRESULT kEntryOfAnotherFilter = static_cast<HRESULT>(0xA0040001);

// Writes (or rewrites) the device entry for CLSID_QLSilenceSource with the pin records above and
// the entry's values, each with its row's registry type; a rewrite drops values no longer given.
// Every write is checked: when one fails, the entry (and an Instance key the install made) is put
// back as it was before, and the failure is returned. An entry of that name that is another
// filter's is never touched.
HRESULT InstallCaptureDevice(IFilterMapper2* mapper, const DeviceEntry& entry = DeviceEntry{});
// Removes our entry of that name by deleting its own key, once its CLSID value shows it is ours:
// S_OK when one was removed, S_FALSE when there was none, kEntryOfAnotherFilter when the entry
// of that name is another filter's. The category's Instance key goes with the last of them when
// an install made that key and it is empty.
HRESULT RemoveCaptureDevice(const wchar_t* name = kDeviceInstanceName);
// Every entry of the category that creates CLSID_QLSilenceSource, read from the registry, in
// the registry's order, with the values of the table each holds as its row's registry type (one
// of another type is left out, as not given).
std::vector<DeviceEntry> ListCaptureDevices();
// Removes every one of them (DllUnregisterServer, qldevice remove --all), and no entry of another
// filter: S_OK when any was removed, S_FALSE when there was none; the first failure ends it.
HRESULT RemoveAllCaptureDevices();

}  // namespace qlsilence
