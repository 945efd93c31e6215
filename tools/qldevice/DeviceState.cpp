/*
 * Answers two questions from the system's own records: whether the filter's COM class has a module
 * registered and present on disk, and which audio capture devices carry a given friendly name. The
 * first needs only the registry and the file system. The second walks the monikers of the capture
 * category and reads each one's property bag, so COM must be initialised on the calling thread.
 */
#include "tools/qldevice/DeviceState.h"

#include "util/win/ComPtr.h"
#include "ids/QLSilenceSourceGuids.h"
#include "devices/CaptureDeviceEntries.h"
#include "util/win/GuidText.h"
#include "util/win/MonikerNames.h"
#include "util/win/RegistryText.h"
#include "util/win/PropertyBagValues.h"

#include <dshow.h>
#include <objbase.h>
#include <oleauto.h>

namespace {

// Relative to HKEY_CLASSES_ROOT. The lookup and the message text share it, so the key reported is
// the key that was read.
std::wstring ClassKeyPath() {
    return L"CLSID\\" + GuidText(CLSID_QLSilenceSource) + L"\\InprocServer32";
}

std::optional<CLSID> ParseGuid(const std::wstring& text) {
    CLSID clsid;
    if (FAILED(::CLSIDFromString(text.c_str(), &clsid))) return std::nullopt;
    return clsid;
}

// Keeps whatever could be read: a device without a property bag still has its display name, and an
// absent or malformed CLSID leaves clsid empty.
CaptureDevice Describe(IMoniker* moniker) {
    CaptureDevice device;
    device.displayName = DisplayNameOf(moniker).value_or(L"");
    const ComPtr<IPropertyBag> bag = PropertyBagOf(moniker);
    if (!bag) return device;
    device.friendlyName = FriendlyNameOf(bag.Get()).value_or(L"");
    if (const std::optional<std::wstring> text = ReadBagString(bag.Get(), L"CLSID")) {
        device.clsid = ParseGuid(*text);
    }
    return device;
}

}  // namespace

std::wstring ComServerKeyText() {
    return L"HKEY_CLASSES_ROOT\\" + ClassKeyPath();
}

ComServerState ReadComServerState() {
    ComServerState state;
    const std::optional<std::wstring> path = ReadRegistryText(HKEY_CLASSES_ROOT, ClassKeyPath());
    // A missing key and an empty path both count as not registered.
    if (!path || path->empty()) return state;
    state.registered = true;
    state.modulePath = *path;
    const DWORD attributes = ::GetFileAttributesW(path->c_str());
    // A directory at that path is no module.
    state.moduleExists =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    return state;
}

HRESULT FindCaptureDevices(const wchar_t* friendlyName, std::vector<CaptureDevice>* found) {
    if (!friendlyName || !found) return E_POINTER;
    found->clear();
    ComPtr<ICreateDevEnum> devices;
    HRESULT hr = ::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ICreateDevEnum, devices.PutVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(qlsilence::DeviceCategory(), monikers.Put(), 0);
    // S_FALSE: the category is empty, and no enumerator comes back.
    if (hr != S_OK || !monikers) return FAILED(hr) ? hr : S_OK;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        CaptureDevice device = Describe(moniker.Get());
        // The match is exact, including case. The search goes on after a hit because several
        // devices may share a friendly name; no hit at all is S_OK with an empty list.
        if (device.friendlyName == friendlyName) found->push_back(std::move(device));
    }
    return S_OK;
}
