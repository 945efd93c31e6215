#include "QLSilenceSourceRegistration.h"

#include "ComInit.h"
#include "ComPtr.h"
#include "QLSilenceSourceGuids.h"

#include <objbase.h>

#include <string>

namespace qlsilence {

namespace {

// The mapper's answer when there is no such entry to remove.
constexpr HRESULT kNothingToRemove = static_cast<HRESULT>(0x80070002);

// The device entry notes in this value that the category's Instance key was not there before
// the first install wrote the entry, so removing the entry also removes the key the mapper made
// for it, once nothing else is in it. A key that was there before stays.
constexpr wchar_t kMadeInstanceKeyValue[] = L"QLMadeInstanceKey";

std::wstring InstanceKeyPath() {
    wchar_t category[40];
    ::StringFromGUID2(DeviceCategory(), category, 40);
    return std::wstring(L"CLSID\\") + category + L"\\Instance";
}

std::wstring EntryKeyPath() {
    return InstanceKeyPath() + L"\\" + kDeviceInstanceName;
}

bool ClassesKeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

bool EntryMadeInstanceKey() {
    DWORD made = 0, bytes = sizeof(made);
    return ::RegGetValueW(HKEY_CLASSES_ROOT, EntryKeyPath().c_str(), kMadeInstanceKeyValue,
                          RRF_RT_REG_DWORD, nullptr, &made, &bytes) == ERROR_SUCCESS &&
           made != 0;
}

// Deletes the Instance key when it holds neither subkeys nor values.
void DeleteInstanceKeyIfEmpty() {
    const std::wstring path = InstanceKeyPath();
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    DWORD subkeys = 0, values = 0;
    const LONG queried = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                            nullptr, &values, nullptr, nullptr, nullptr, nullptr);
    ::RegCloseKey(key);
    if (queried == ERROR_SUCCESS && subkeys == 0 && values == 0) {
        ::RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    }
}

}  // namespace

HRESULT InstallCaptureDevice(IFilterMapper2* mapper) {
    if (!mapper) return E_POINTER;
    REGFILTER2 filter{};
    filter.dwVersion = 1;
    filter.dwMerit = kDeviceMerit;
    filter.cPins = static_cast<ULONG>(std::size(kPins));
    filter.rgPins = kPins;
    // Kept over a second install, which finds the key the first one made.
    const bool makesInstanceKey = !ClassesKeyExists(InstanceKeyPath()) || EntryMadeInstanceKey();
    const HRESULT hr = mapper->RegisterFilter(CLSID_QLSilenceSource, kFilterName, nullptr,
                                              &DeviceCategory(), kDeviceInstanceName, &filter);
    if (FAILED(hr) || !makesInstanceKey) return hr;
    // Without the note the device still works; only the empty key would stay after removal.
    const DWORD made = 1;
    ::RegSetKeyValueW(HKEY_CLASSES_ROOT, EntryKeyPath().c_str(), kMadeInstanceKeyValue, REG_DWORD,
                      &made, sizeof(made));
    return hr;
}

HRESULT RemoveCaptureDevice(IFilterMapper2* mapper) {
    if (!mapper) return E_POINTER;
    const bool madeInstanceKey = EntryMadeInstanceKey();
    const HRESULT hr =
        mapper->UnregisterFilter(&DeviceCategory(), kDeviceInstanceName, CLSID_QLSilenceSource);
    if (hr == kNothingToRemove) return S_FALSE;
    if (FAILED(hr)) return hr;
    if (madeInstanceKey) DeleteInstanceKeyIfEmpty();
    return S_OK;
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
