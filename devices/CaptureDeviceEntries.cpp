#include "devices/CaptureDeviceEntries.h"

#include "util/win/GuidText.h"
#include "util/win/RegistryText.h"
#include "util/win/UniqueRegKey.h"
#include "ids/QLSilenceSourceGuids.h"

#include <objbase.h>

#include <string>

namespace qlsilence {

namespace {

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

HRESULT FromRegistry(LONG result) {
    return result == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(result);
}

// The key below HKEY_CLASSES_ROOT, opened with the given access.
LONG OpenClassesKey(const std::wstring& path, REGSAM access, UniqueRegKey* key) {
    return ::RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, access, key->Put());
}

// The key below HKEY_CLASSES_ROOT, created if need be, for setting values.
LONG CreateClassesKey(const std::wstring& path, UniqueRegKey* key) {
    return ::RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_SET_VALUE, nullptr, key->Put(), nullptr);
}

bool ClassesKeyExists(const std::wstring& path) {
    UniqueRegKey key;
    return OpenClassesKey(path, KEY_READ, &key) == ERROR_SUCCESS;
}

bool EntryMadeInstanceKey(const std::wstring& name) {
    return ReadRegistryDword(HKEY_CLASSES_ROOT, EntryKeyPath(name).c_str(), kMadeInstanceKeyValue)
               .value_or(0) != 0;
}

// Deletes the Instance key when it holds neither subkeys nor values.
void DeleteInstanceKeyIfEmpty() {
    const std::wstring path = InstanceKeyPath();
    DWORD subkeys = 0, values = 0;
    {
        UniqueRegKey key;
        if (OpenClassesKey(path, KEY_READ, &key) != ERROR_SUCCESS ||
            ::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return;
        }
    }
    if (subkeys == 0 && values == 0) ::RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
}

// The names of the category's entries, in the registry's order.
std::vector<std::wstring> InstanceNames() {
    std::vector<std::wstring> names;
    UniqueRegKey key;
    if (OpenClassesKey(InstanceKeyPath(), KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];  // registry key names have at most 255 characters
        DWORD chars = static_cast<DWORD>(std::size(name));
        if (::RegEnumKeyExW(key.Get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, chars);
    }
    return names;
}

bool CreatesOurClass(const std::wstring& name) {
    const std::optional<std::wstring> clsid =
        ReadRegistryText(HKEY_CLASSES_ROOT, EntryKeyPath(name), L"CLSID");
    CLSID read{};
    return clsid && SUCCEEDED(::CLSIDFromString(clsid->c_str(), &read)) &&
           IsEqualCLSID(read, CLSID_QLSilenceSource);
}

enum class Owner { None, Ours, Other };

// Whose the entry of that name is. A key that exists but cannot be read is nobody's to assume:
// its error is returned, and nothing is written or deleted.
HRESULT FindOwner(const std::wstring& name, Owner* owner) {
    UniqueRegKey key;
    const LONG opened = OpenClassesKey(EntryKeyPath(name), KEY_QUERY_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND) {
        *owner = Owner::None;
        return S_OK;
    }
    if (opened != ERROR_SUCCESS) return HRESULT_FROM_WIN32(opened);
    *owner = CreatesOurClass(name) ? Owner::Ours : Owner::Other;
    return S_OK;
}

// One value of a key as the registry holds it.
struct RegistryValue {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const RegistryValue&) const = default;
};

// Every value of the entry's key, to put back after a failed rewrite.
HRESULT ReadEntryValues(const std::wstring& name, std::vector<RegistryValue>* values) {
    UniqueRegKey key;
    if (LONG opened = OpenClassesKey(EntryKeyPath(name), KEY_QUERY_VALUE, &key);
        opened != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(opened);
    }
    DWORD count = 0, maxNameChars = 0, maxDataBytes = 0;
    if (LONG queried =
            ::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &count, &maxNameChars, &maxDataBytes, nullptr, nullptr);
        queried != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(queried);
    }
    values->assign(count, RegistryValue{});
    for (DWORD i = 0; i < count; ++i) {
        RegistryValue& value = (*values)[i];
        value.name.resize(maxNameChars + 1);
        value.data.resize(maxDataBytes);
        DWORD chars = maxNameChars + 1, bytes = maxDataBytes;
        if (LONG read = ::RegEnumValueW(key.Get(), i, value.name.data(), &chars, nullptr,
                                        &value.type, value.data.data(), &bytes);
            read != ERROR_SUCCESS) {
            return HRESULT_FROM_WIN32(read);
        }
        value.name.resize(chars);
        value.data.resize(bytes);
    }
    return S_OK;
}

HRESULT WriteEntryValues(const std::wstring& name, const std::vector<RegistryValue>& values) {
    UniqueRegKey key;
    if (LONG created = CreateClassesKey(EntryKeyPath(name), &key); created != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(created);
    }
    for (const RegistryValue& value : values) {
        const LONG set = ::RegSetValueExW(key.Get(), value.name.c_str(), 0, value.type,
                                          value.data.data(), static_cast<DWORD>(value.data.size()));
        if (set != ERROR_SUCCESS) return HRESULT_FROM_WIN32(set);
    }
    return S_OK;
}

// Deletes the entry's own key: its values go with it or stay with it, never half of them. The
// mapper writes no subkeys; any added by hand go first.
HRESULT DeleteEntryKey(const std::wstring& name) {
    const std::wstring path = EntryKeyPath(name);
    {
        UniqueRegKey key;
        if (OpenClassesKey(path, KEY_ENUMERATE_SUB_KEYS, &key) == ERROR_SUCCESS) {
            wchar_t subkey[256];
            DWORD chars = static_cast<DWORD>(std::size(subkey));
            while (::RegEnumKeyExW(key.Get(), 0, subkey, &chars, nullptr, nullptr, nullptr,
                                   nullptr) == ERROR_SUCCESS) {
                if (LONG deleted = ::RegDeleteTreeW(key.Get(), subkey); deleted != ERROR_SUCCESS) {
                    return HRESULT_FROM_WIN32(deleted);
                }
                chars = static_cast<DWORD>(std::size(subkey));
            }
        }
    }
    const LONG deleted = ::RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    return deleted == ERROR_FILE_NOT_FOUND ? S_FALSE : FromRegistry(deleted);
}

HRESULT SetText(const std::wstring& path, const wchar_t* value, const std::wstring& text) {
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return FromRegistry(
        ::RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), value, REG_SZ, text.c_str(), bytes));
}

HRESULT SetNumber(const std::wstring& path, const wchar_t* value, DWORD number) {
    return FromRegistry(::RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), value, REG_DWORD,
                                          &number, sizeof(number)));
}

// A value as its row's registry type holds it; one not of that type is never written.
HRESULT SetValue(const std::wstring& path, const EntryValueRow& row, const EntryValue& value) {
    const std::wstring* text = std::get_if<std::wstring>(&value);
    const uint32_t* count = std::get_if<uint32_t>(&value);
    if (text && row.type == EntryValueType::Text) return SetText(path, row.name, *text);
    if (count && row.type == EntryValueType::Count) return SetNumber(path, row.name, *count);
    return E_INVALIDARG;
}

// The value of the row's name when the key holds it as the row's registry type.
std::optional<EntryValue> ReadValue(const std::wstring& path, const EntryValueRow& row) {
    if (row.type == EntryValueType::Text) {
        if (auto text = ReadRegistryText(HKEY_CLASSES_ROOT, path, row.name)) return *text;
        return std::nullopt;
    }
    if (auto count = ReadRegistryDword(HKEY_CLASSES_ROOT, path.c_str(), row.name)) {
        return uint32_t{*count};
    }
    return std::nullopt;
}

HRESULT NoteMadeInstanceKey(const std::wstring& name) {
    return SetNumber(EntryKeyPath(name), kMadeInstanceKeyValue, 1);
}

// A value that is not there is already deleted.
HRESULT DeleteValue(const std::wstring& path, const wchar_t* value) {
    const LONG deleted = ::RegDeleteKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), value);
    return deleted == ERROR_FILE_NOT_FOUND ? S_OK : FromRegistry(deleted);
}

// Each value of the table the entry gives is written, each it leaves out deleted (a rewrite
// drops it).
HRESULT WriteSettings(const DeviceEntry& entry) {
    const std::wstring path = EntryKeyPath(entry.name);
    for (const EntryValueRow& row : EntryValueRows()) {
        const EntryValue* value = FindEntryValue(entry.values, row);
        const HRESULT hr = value ? SetValue(path, row, *value) : DeleteValue(path, row.name);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// What an install may change, read before it writes anything, so that a failed install puts it
// back: the entry's values (none when there was no entry) and whether the Instance key was there.
struct EntryBefore {
    std::optional<std::vector<RegistryValue>> values;
    bool instanceKeyExisted = false;
};

// An entry that is still as it was (the mapper failed before writing) is left alone; one that
// changed is written again whole, in a key of its own, since the key it is in may now refuse
// writes.
void PutBack(const std::wstring& name, const EntryBefore& before) {
    if (!before.values) {
        DeleteEntryKey(name);
        if (!before.instanceKeyExisted) DeleteInstanceKeyIfEmpty();
        return;
    }
    std::vector<RegistryValue> now;
    if (SUCCEEDED(ReadEntryValues(name, &now)) && now == *before.values) return;
    DeleteEntryKey(name);
    WriteEntryValues(name, *before.values);
}

HRESULT WriteEntry(IFilterMapper2* mapper, const DeviceEntry& entry, bool notesInstanceKey) {
    REGFILTER2 filter{};
    filter.dwVersion = 1;
    filter.dwMerit = kDeviceMerit;
    filter.cPins = static_cast<ULONG>(std::size(kPins));
    filter.rgPins = kPins;
    if (HRESULT hr = mapper->RegisterFilter(CLSID_QLSilenceSource, entry.name.c_str(), nullptr,
                                            &DeviceCategory(), entry.name.c_str(), &filter);
        FAILED(hr)) {
        return hr;
    }
    if (HRESULT hr = WriteSettings(entry); FAILED(hr)) return hr;
    return notesInstanceKey ? NoteMadeInstanceKey(entry.name) : S_OK;
}

}  // namespace

HRESULT InstallCaptureDevice(IFilterMapper2* mapper, const DeviceEntry& entry) {
    if (!mapper) return E_POINTER;
    Owner owner = Owner::None;
    if (HRESULT hr = FindOwner(entry.name, &owner); FAILED(hr)) return hr;
    if (owner == Owner::Other) return kEntryOfAnotherFilter;
    EntryBefore before;
    before.instanceKeyExisted = ClassesKeyExists(InstanceKeyPath());
    if (owner == Owner::Ours) {
        // An entry that could not be put back is not rewritten.
        before.values.emplace();
        if (HRESULT hr = ReadEntryValues(entry.name, &*before.values); FAILED(hr)) return hr;
    }
    // Kept over a second install, which finds the key the first one made.
    const bool notesInstanceKey = !before.instanceKeyExisted || EntryMadeInstanceKey(entry.name);
    const HRESULT hr = WriteEntry(mapper, entry, notesInstanceKey);
    if (FAILED(hr)) PutBack(entry.name, before);
    return hr;
}

// The entry's own key is deleted rather than handed to IFilterMapper2::UnregisterFilter: some
// runtimes build the key's path there in a fixed buffer that a long name overflows, and delete by
// name whatever class the entry creates.
HRESULT RemoveCaptureDevice(const wchar_t* name) {
    if (!name) return E_POINTER;
    Owner owner = Owner::None;
    if (HRESULT hr = FindOwner(name, &owner); FAILED(hr)) return hr;
    if (owner == Owner::None) return S_FALSE;
    if (owner == Owner::Other) return kEntryOfAnotherFilter;
    const bool madeInstanceKey = EntryMadeInstanceKey(name);
    if (HRESULT hr = DeleteEntryKey(name); hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
    if (!madeInstanceKey) return S_OK;
    // The note passes to another of our entries, so that the last one removed takes the key.
    // Without it the devices still work; only the empty key would stay after the last removal.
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
        for (const EntryValueRow& row : EntryValueRows()) {
            if (std::optional<EntryValue> value = ReadValue(EntryKeyPath(name), row)) {
                entry.values.emplace(row.name, std::move(*value));
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

HRESULT RemoveAllCaptureDevices() {
    HRESULT result = S_FALSE;
    for (const DeviceEntry& entry : ListCaptureDevices()) {
        const HRESULT hr = RemoveCaptureDevice(entry.name.c_str());
        // An entry that became another filter's since it was listed is not ours to remove.
        if (hr == kEntryOfAnotherFilter) continue;
        if (FAILED(hr)) return hr;
        if (hr == S_OK) result = S_OK;
    }
    return result;
}

}  // namespace qlsilence
