// The audio capture device category (CLSID_AudioInputDeviceCategory) as the tests look for it:
// the registry key that holds one subkey per device entry, and the display name the system
// device enumerator gives an entry written there.
#pragma once

#include "util/win/GuidText.h"

#include <uuids.h>

#include <string>

namespace qltest {

// "CLSID\{33D9A762-90C8-11D0-BD43-00A0C911CE86}\Instance", below HKEY_CLASSES_ROOT.
inline std::wstring CaptureInstanceKey() {
    return L"CLSID\\" + GuidText(CLSID_AudioInputDeviceCategory) + L"\\Instance";
}

// The key of the device entry `name`.
inline std::wstring CaptureEntryKey(const std::wstring& name) {
    return CaptureInstanceKey() + L"\\" + name;
}

// "@device:sw:{33D9A762-90C8-11D0-BD43-00A0C911CE86}\<name>": the moniker's display name of the
// device entry `name`.
inline std::wstring CaptureDisplayName(const std::wstring& name) {
    return L"@device:sw:" + GuidText(CLSID_AudioInputDeviceCategory) + L"\\" + name;
}

}  // namespace qltest
