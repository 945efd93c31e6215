/*
 * Keeps one registry handle that Open fills, QueryValue reads through and Close gives up, and
 * passes the Win32 error codes back unchanged.
 */
#include "ZepRegKey.h"

namespace zep {

RegKey::~RegKey() {
    Close();
}

LONG RegKey::Open(HKEY /*root*/, const wchar_t* subKey, bool create, REGSAM access) {
    // Received in a local, so a failed open leaves m_hKey untouched.
    HKEY opened = nullptr;
    LONG result = create
                      ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, access, nullptr, &opened, nullptr)
                      : RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, access, &opened);
    if (result != ERROR_SUCCESS) return result;
    // A key still held would otherwise leak: the new one replaces it.
    Close();
    m_hKey = opened;
    return result;
}

LONG RegKey::Close() {
    if (!m_hKey) return ERROR_SUCCESS;
    LONG result = RegCloseKey(m_hKey);
    // Cleared whatever the result, so the destructor cannot close the same handle twice.
    m_hKey = nullptr;
    return result;
}

LONG RegKey::QueryValue(const wchar_t* name, DWORD& value) {
    // The capacity going in: a longer value gives ERROR_MORE_DATA, while REG_SZ "1" with its null
    // fits and reads as 49.
    DWORD cb = sizeof(value);
    return RegQueryValueExW(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &cb);
}

}  // namespace zep
