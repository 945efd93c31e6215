// zep::RegKey owns at most one open registry key below HKEY_LOCAL_MACHINE and reads and writes its
// values. An object is used by one thread at a time; objects share nothing.
#pragma once

#include <windows.h>

namespace zep {

class RegKey {
public:
    RegKey() = default;
    virtual ~RegKey();

    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Opens subKey below HKEY_LOCAL_MACHINE; root is accepted and not used. With create, missing
    // keys on the path are created (non-volatile, default security). On success a key held
    // before is closed and replaced; on failure the object keeps what it held.
    LONG Open(HKEY root, const wchar_t* subKey, bool create, REGSAM access);
    // 0 when no key is held; otherwise closes it and holds no key, also when the close fails.
    LONG Close();

    // Reads a value of at most 4 bytes, whatever its stored type, into value. A shorter value
    // changes only its own leading bytes of value; the others keep what they held.
    LONG QueryValue(const wchar_t* name, DWORD& value);

private:
    HKEY m_hKey = nullptr;  // the open key, owned; null while no key is held
};

}  // namespace zep
