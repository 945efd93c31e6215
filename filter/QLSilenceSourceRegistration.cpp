#include "filter/QLSilenceSourceRegistration.h"

#include "util/win/ComInit.h"
#include "util/win/ComPtr.h"
#include "util/win/GuidText.h"
#include "util/win/RegistryText.h"
#include "ids/QLSilenceSourceGuids.h"
#include "filter/SilenceSettings.h"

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
    return L"CLSID\\" + GuidText(DeviceCategory()) + L"\\Instance";
}

std::wstring EntryKeyPath(const std::wstring& name) {
    return InstanceKeyPath() + L"\\" + name;
}

bool ClassesKeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

std::optional<DWORD> ReadNumber(const std::wstring& path, const wchar_t* value) {
    DWORD number = 0, bytes = sizeof(number);
    if (::RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), value, RRF_RT_REG_DWORD, nullptr, &number,
                       &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return number;
}

bool EntryMadeInstanceKey(const std::wstring& name) {
    return ReadNumber(EntryKeyPath(name), kMadeInstanceKeyValue).value_or(0) != 0;
}

void NoteMadeInstanceKey(const std::wstring& name) {
    // Without the note the device still works; only the empty key would stay after removal.
    const DWORD made = 1;
    ::RegSetKeyValueW(HKEY_CLASSES_ROOT, EntryKeyPath(name).c_str(), kMadeInstanceKeyValue,
                      REG_DWORD, &made, sizeof(made));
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

// The names of the category's entries, in the registry's order.
std::vector<std::wstring> InstanceNames() {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, InstanceKeyPath().c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return names;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD chars = static_cast<DWORD>(std::size(name));
        if (::RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, chars);
    }
    ::RegCloseKey(key);
    return names;
}

bool CreatesOurClass(const std::wstring& name) {
    const std::optional<std::wstring> clsid =
        ReadRegistryText(HKEY_CLASSES_ROOT, EntryKeyPath(name), L"CLSID");
    CLSID read{};
    return clsid && SUCCEEDED(::CLSIDFromString(clsid->c_str(), &read)) &&
           IsEqualCLSID(read, CLSID_QLSilenceSource);
}

void WriteSettings(const DeviceEntry& entry) {
    const std::wstring path = EntryKeyPath(entry.name);
    if (entry.formatText) {
        ::RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), kBagFormatValue, REG_SZ,
                          entry.formatText->c_str(),
                          static_cast<DWORD>((entry.formatText->size() + 1) * sizeof(wchar_t)));
    } else {
        ::RegDeleteKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), kBagFormatValue);
    }
    if (entry.framesPerBuffer) {
        const DWORD frames = *entry.framesPerBuffer;
        ::RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), kBagFramesValue, REG_DWORD, &frames,
                          sizeof(frames));
    } else {
        ::RegDeleteKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), kBagFramesValue);
    }
}

}  // namespace

HRESULT InstallCaptureDevice(IFilterMapper2* mapper, const DeviceEntry& entry) {
    if (!mapper) return E_POINTER;
    REGFILTER2 filter{};
    filter.dwVersion = 1;
    filter.dwMerit = kDeviceMerit;
    filter.cPins = static_cast<ULONG>(std::size(kPins));
    filter.rgPins = kPins;
    // Kept over a second install, which finds the key the first one made.
    const bool makesInstanceKey =
        !ClassesKeyExists(InstanceKeyPath()) || EntryMadeInstanceKey(entry.name);
    const HRESULT hr = mapper->RegisterFilter(CLSID_QLSilenceSource, entry.name.c_str(), nullptr,
                                              &DeviceCategory(), entry.name.c_str(), &filter);
    if (FAILED(hr)) return hr;
    WriteSettings(entry);
    if (makesInstanceKey) NoteMadeInstanceKey(entry.name);
    return hr;
}

HRESULT RemoveCaptureDevice(IFilterMapper2* mapper, const wchar_t* name) {
    if (!mapper || !name) return E_POINTER;
    const bool madeInstanceKey = EntryMadeInstanceKey(name);
    const HRESULT hr = mapper->UnregisterFilter(&DeviceCategory(), name, CLSID_QLSilenceSource);
    if (hr == kNothingToRemove) return S_FALSE;
    if (FAILED(hr)) return hr;
    if (!madeInstanceKey) return S_OK;
    // The note passes to another of our entries, so that the last one removed takes the key.
    const std::vector<DeviceEntry> left = ListCaptureDevices();
    if (left.empty()) {
        DeleteInstanceKeyIfEmpty();
    } else {
        NoteMadeInstanceKey(left.front().name);
    }
    return S_OK;
}

std::vector<DeviceEntry> ListCaptureDevices() {
    std::vector<DeviceEntry> entries;
    for (const std::wstring& name : InstanceNames()) {
        if (!CreatesOurClass(name)) continue;
        DeviceEntry entry;
        entry.name = name;
        entry.formatText = ReadRegistryText(HKEY_CLASSES_ROOT, EntryKeyPath(name), kBagFormatValue);
        entry.framesPerBuffer = ReadNumber(EntryKeyPath(name), kBagFramesValue);
        entries.push_back(std::move(entry));
    }
    return entries;
}

HRESULT RemoveAllCaptureDevices(IFilterMapper2* mapper) {
    HRESULT result = S_FALSE;
    for (const DeviceEntry& entry : ListCaptureDevices()) {
        const HRESULT hr = RemoveCaptureDevice(mapper, entry.name.c_str());
        if (FAILED(hr)) return hr;
        if (hr == S_OK) result = S_OK;
    }
    return result;
}

HRESULT RemoveAllCaptureDevices() {
    // Balances its own entry only; a thread already in another apartment keeps it.
    const ComInit com(COINIT_APARTMENTTHREADED);
    HRESULT hr = S_FALSE;
    {
        ComPtr<IFilterMapper2> mapper;
        if (SUCCEEDED(::CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IFilterMapper2, mapper.PutVoid()))) {
            hr = RemoveAllCaptureDevices(mapper.Get());
        }
    }
    // The mapper's own DLL may go now that its last object is released.
    ::CoFreeUnusedLibraries();
    return hr;
}

}  // namespace qlsilence
