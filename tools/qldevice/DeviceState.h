// What qldevice reads before it acts and what status prints: the COM server registration of
// CLSID_QLSilenceSource, and the audio capture devices as hosts see them (the system device
// enumerator). Called on qldevice's main thread; the device lookup needs COM initialised.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

struct ComServerState {
    bool registered = false;  // InprocServer32 names a module
    std::wstring modulePath;  // as registered, environment strings expanded
    bool moduleExists = false;
};

// "HKEY_CLASSES_ROOT\CLSID\{19E8E555-...}\InprocServer32", for messages.
std::wstring ComServerKeyText();
ComServerState ReadComServerState();

struct CaptureDevice {
    std::wstring friendlyName;
    std::wstring displayName;    // the moniker's, e.g. @device:sw:{category}\instance
    std::optional<CLSID> clsid;  // the class the entry creates, when it names one
};

// The audio capture devices whose friendly name is `friendlyName`, in the enumerator's order.
HRESULT FindCaptureDevices(const wchar_t* friendlyName, std::vector<CaptureDevice>* found);
