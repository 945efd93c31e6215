#include "zep/ZepRegKey.h"

#include <cwchar>
#include <utility>

namespace zep {
namespace {

// Runs action with the name loaded from module's string table. A name that cannot be loaded
// must not reach the platform as null: that would mean the default value or the whole key.
template <class Action>
LONG WithLoadedName(HINSTANCE module, UINT nameId, Action&& action) {
    String name;
    if (!name.LoadString(module, nameId)) return ERROR_RESOURCE_NAME_NOT_FOUND;
    return action(name.GetString());
}

// The platform's rule for an empty name: a null pointer.
const wchar_t* PlatformName(const String& name) {
    return name.GetLength() ? name.GetString() : nullptr;
}

}  // namespace

RegKey::RegKey(HKEY /*root*/, HINSTANCE module, UINT part1Id, UINT part2Id, const wchar_t* subKey,
               REGSAM access) {
    String part1;
    String part2;
    if (!part1.LoadString(module, part1Id) || !part2.LoadString(module, part2Id)) return;
    OpenPath(part1, part2, subKey, access);
}

RegKey::RegKey(HKEY /*root*/, const wchar_t* part1, const wchar_t* part2, const wchar_t* subKey,
               REGSAM access) {
    OpenPath(part1, part2, subKey, access);
}

RegKey::~RegKey() {
    Close();
}

RegKey::RegKey(RegKey&& other) noexcept : m_hKey(std::exchange(other.m_hKey, nullptr)) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    if (this != &other) {
        Close();
        m_hKey = std::exchange(other.m_hKey, nullptr);
    }
    return *this;
}

void RegKey::OpenPath(const wchar_t* part1, const wchar_t* part2, const wchar_t* subKey,
                      REGSAM access) {
    if (!part1 || !part2) return;
    String path;
    size_t expected = wcslen(L"SOFTWARE\\\\") + wcslen(part1) + wcslen(part2);
    if (subKey) {
        path.Format(L"SOFTWARE\\%s\\%s\\%s", part1, part2, subKey);
        expected += 1 + wcslen(subKey);
    } else {
        path.Format(L"SOFTWARE\\%s\\%s", part1, part2);
    }
    // The formatter cuts at 1023 units; a cut path would create a key nobody named.
    if (path.GetLength() != expected) return;
    // The result is dropped on purpose: a failure leaves no key, and the next operation says so.
    Open(HKEY_LOCAL_MACHINE, path, true, access);
}

LONG RegKey::Open(HKEY root, const wchar_t* subKey, bool create, REGSAM access) {
    return Open(root, subKey, nullptr, create, access);
}

LONG RegKey::Open(HKEY /*root*/, const wchar_t* subKey, LPSECURITY_ATTRIBUTES security, bool create,
                  REGSAM access) {
    HKEY opened = nullptr;
    LONG result = create
                      ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, access, security, &opened, nullptr)
                      : RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, access, &opened);
    if (result != ERROR_SUCCESS) return result;
    // A key still held would otherwise leak: the new one replaces it.
    Close();
    m_hKey = opened;
    return result;
}

LONG RegKey::Close() {
    if (!m_hKey) return ERROR_SUCCESS;
    return RegCloseKey(std::exchange(m_hKey, nullptr));
}

LONG RegKey::SetTyped(const wchar_t* name, DWORD type, const void* data, DWORD count) {
    return RegSetValueExW(m_hKey, name, 0, type, static_cast<const BYTE*>(data), count);
}

LONG RegKey::SetValue(const wchar_t* name, DWORD value) {
    return SetTyped(name, REG_DWORD, &value, sizeof(value));
}

LONG RegKey::SetValue(const wchar_t* name, int value) {
    return SetTyped(name, REG_DWORD, &value, sizeof(value));
}

LONG RegKey::SetValue(const wchar_t* name, double value) {
    return SetTyped(name, REG_BINARY, &value, sizeof(value));
}

LONG RegKey::SetValue(const wchar_t* name, const wchar_t* text) {
    if (!text) return ERROR_INVALID_PARAMETER;
    DWORD count = DWORD((wcslen(text) + 1) * sizeof(wchar_t));
    return SetTyped(name, REG_SZ, text, count);
}

LONG RegKey::SetValue(const wchar_t* name, const BYTE* data, DWORD count) {
    return SetTyped(name, REG_BINARY, data, count);
}

LONG RegKey::SetValue(HINSTANCE module, UINT nameId, DWORD value) {
    return WithLoadedName(module, nameId,
                          [&](const wchar_t* name) { return SetValue(name, value); });
}

LONG RegKey::SetValue(HINSTANCE module, UINT nameId, int value) {
    return WithLoadedName(module, nameId,
                          [&](const wchar_t* name) { return SetValue(name, value); });
}

LONG RegKey::SetValue(HINSTANCE module, UINT nameId, double value) {
    return WithLoadedName(module, nameId,
                          [&](const wchar_t* name) { return SetValue(name, value); });
}

LONG RegKey::SetValue(HINSTANCE module, UINT nameId, const wchar_t* text) {
    return WithLoadedName(module, nameId,
                          [&](const wchar_t* name) { return SetValue(name, text); });
}

LONG RegKey::SetValue(HINSTANCE module, UINT nameId, const BYTE* data, DWORD count) {
    return WithLoadedName(module, nameId,
                          [&](const wchar_t* name) { return SetValue(name, data, count); });
}

LONG RegKey::QueryInto(const wchar_t* name, void* data, DWORD size) {
    // The platform copies only the bytes the value has; the rest of data keeps its content.
    return RegQueryValueExW(m_hKey, name, nullptr, nullptr, static_cast<BYTE*>(data), &size);
}

LONG RegKey::QueryValue(const wchar_t* name, DWORD& value) {
    return QueryInto(name, &value, sizeof(value));
}

LONG RegKey::QueryValue(const wchar_t* name, int& value) {
    return QueryInto(name, &value, sizeof(value));
}

LONG RegKey::QueryValue(const wchar_t* name, double& value) {
    return QueryInto(name, &value, sizeof(value));
}

LONG RegKey::QueryValue(const wchar_t* name, ULONGLONG& value) {
    return QueryInto(name, &value, sizeof(value));
}

LONG RegKey::QueryValue(const wchar_t* name, String& text) {
    DWORD size = 0;
    LONG result = RegQueryValueExW(m_hKey, name, nullptr, nullptr, nullptr, &size);
    if (result != ERROR_SUCCESS || size == 0) return result;
    // One unit per two bytes, rounded up so an odd last byte has a unit of its own, and one more
    // for the terminator; both are zeroed before the platform writes its bytes.
    size_t units = (size_t(size) + 1) / 2;
    wchar_t* buffer = text.GetBuffer(units + 1);
    buffer[units - 1] = 0;
    result =
        RegQueryValueExW(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    text.ReleaseBuffer(-1);
    return result;
}

LONG RegKey::QueryValue(const wchar_t* name, BYTE* data, DWORD& count) {
    return RegQueryValueExW(m_hKey, name, nullptr, nullptr, data, &count);
}

LONG RegKey::QueryValue(const wchar_t* name, void* data, DWORD& count) {
    return QueryValue(name, static_cast<BYTE*>(data), count);
}

LONG RegKey::QueryValue(HINSTANCE module, UINT nameId, DWORD& value) {
    return WithLoadedName(module, nameId,
                          [&](const wchar_t* name) { return QueryValue(name, value); });
}

LONG RegKey::QueryValue(HINSTANCE module, UINT nameId, int& value) {
    return WithLoadedName(module, nameId,
                          [&](const wchar_t* name) { return QueryValue(name, value); });
}

LONG RegKey::QueryValue(HINSTANCE module, UINT nameId, double& value) {
    return WithLoadedName(module, nameId,
                          [&](const wchar_t* name) { return QueryValue(name, value); });
}

LONG RegKey::QueryValue(HINSTANCE module, UINT nameId, String& text) {
    return WithLoadedName(module, nameId,
                          [&](const wchar_t* name) { return QueryValue(name, text); });
}

LONG RegKey::QueryValue(HINSTANCE module, UINT nameId, BYTE* data, DWORD& count) {
    return WithLoadedName(module, nameId,
                          [&](const wchar_t* name) { return QueryValue(name, data, count); });
}

// 260 units with the terminator: the platform's longest key name plus one.
constexpr DWORD kNameUnits = 260;

LONG RegKey::EnumKey(String& name, DWORD index) {
    DWORD units = kNameUnits;
    LONG result = RegEnumKeyExW(m_hKey, index, name.GetBuffer(kNameUnits), &units, nullptr, nullptr,
                                nullptr, nullptr);
    name.ReleaseBuffer(-1);
    return result;
}

LONG RegKey::EnumValue(String& name, DWORD index) {
    DWORD units = kNameUnits;
    DWORD dataSize = 0;  // asked for by the platform's contract, not used
    LONG result = RegEnumValueW(m_hKey, index, name.GetBuffer(kNameUnits), &units, nullptr, nullptr,
                                nullptr, &dataSize);
    name.ReleaseBuffer(-1);
    return result;
}

LONG RegKey::DeleteKey(String subKey) {
    return RegDeleteKeyW(m_hKey, PlatformName(subKey));
}

LONG RegKey::DeleteKey(HINSTANCE module, UINT subKeyId) {
    return WithLoadedName(module, subKeyId, [&](const wchar_t* name) { return DeleteKey(name); });
}

LONG RegKey::DeleteTree(String subKey) {
    if (subKey.GetLength() == 0) return ERROR_INVALID_PARAMETER;
    return RegDeleteTreeW(m_hKey, subKey);
}

LONG RegKey::DeleteTree(HINSTANCE module, UINT subKeyId) {
    return WithLoadedName(module, subKeyId, [&](const wchar_t* name) { return DeleteTree(name); });
}

LONG RegKey::DeleteValue(String name) {
    return RegDeleteValueW(m_hKey, PlatformName(name));
}

LONG RegKey::DeleteValue(HINSTANCE module, UINT nameId) {
    return WithLoadedName(module, nameId, [&](const wchar_t* name) { return DeleteValue(name); });
}

LONG RegKey::GetSubKeyCount(DWORD& count) {
    LONG result = RegQueryInfoKeyW(m_hKey, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) count = 0;
    return result;
}

LONG RegKey::GetValueType(const wchar_t* name, DWORD& type) {
    LONG result = RegQueryValueExW(m_hKey, name, nullptr, &type, nullptr, nullptr);
    if (result != ERROR_SUCCESS) type = REG_NONE;
    return result;
}

}  // namespace zep
