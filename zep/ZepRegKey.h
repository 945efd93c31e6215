// zep::RegKey owns at most one open registry key, always below HKEY_LOCAL_MACHINE whatever root
// the caller names, and reads, writes, enumerates and deletes below it. An object is used by one
// thread at a time; objects share nothing. Results are the platform's registry codes, unchanged.
//
// Duplicated overloads: the 32-bit forms take DWORD and int, the second 8-byte read takes
// ULONGLONG, the binary reads take BYTE* and void*. Resource-name forms (HINSTANCE, UINT id) load
// the name with String::LoadString; a name that cannot be loaded acts on nothing and returns
// ERROR_RESOURCE_NAME_NOT_FOUND, so it never falls back to the default value or the whole key.
#pragma once

#include <windows.h>

#include "zep/ZepString.h"

namespace zep {

class RegKey {
public:
    RegKey() = default;
    // Opens or creates HKLM\SOFTWARE\part1\part2[\subKey] (subKey may be null); root is not used.
    // A part that cannot be loaded, or a path too long for the formatter, opens and creates
    // nothing: the next operation's result tells the caller.
    RegKey(HKEY root, HINSTANCE module, UINT part1Id, UINT part2Id, const wchar_t* subKey,
           REGSAM access);
    // The same with the parts as texts; a null part opens nothing.
    RegKey(HKEY root, const wchar_t* part1, const wchar_t* part2, const wchar_t* subKey,
           REGSAM access);
    virtual ~RegKey();

    // A key has one owner: copies are not offered, moves hand the key over.
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept;
    RegKey& operator=(RegKey&& other) noexcept;

    // Opens subKey below HKEY_LOCAL_MACHINE; root is accepted and not used. With create, missing
    // keys on the path are created (non-volatile, default security or security). On success a key
    // held before is closed and replaced; on failure the object keeps what it held.
    LONG Open(HKEY root, const wchar_t* subKey, bool create, REGSAM access);
    LONG Open(HKEY root, const wchar_t* subKey, LPSECURITY_ATTRIBUTES security, bool create,
              REGSAM access);
    // 0 when no key is held; otherwise closes it and holds no key, also when the close fails.
    LONG Close();

    // A null name is the key's default value. Integers are REG_DWORD, a double is REG_BINARY of
    // its 8 bytes, text is REG_SZ with its terminator (a null text is refused with
    // ERROR_INVALID_PARAMETER), binary data is REG_BINARY of count bytes.
    LONG SetValue(const wchar_t* name, DWORD value);
    LONG SetValue(const wchar_t* name, int value);
    LONG SetValue(const wchar_t* name, double value);
    LONG SetValue(const wchar_t* name, const wchar_t* text);
    LONG SetValue(const wchar_t* name, const BYTE* data, DWORD count);
    LONG SetValue(HINSTANCE module, UINT nameId, DWORD value);
    LONG SetValue(HINSTANCE module, UINT nameId, int value);
    LONG SetValue(HINSTANCE module, UINT nameId, double value);
    LONG SetValue(HINSTANCE module, UINT nameId, const wchar_t* text);
    LONG SetValue(HINSTANCE module, UINT nameId, const BYTE* data, DWORD count);

    // Number reads copy the value's bytes whatever its stored type, if they fit (else
    // ERROR_MORE_DATA, content unspecified). A value shorter than the destination changes only its
    // own leading bytes of it: the other bytes keep what they held. A missing value changes
    // nothing.
    LONG QueryValue(const wchar_t* name, DWORD& value);
    LONG QueryValue(const wchar_t* name, int& value);
    LONG QueryValue(const wchar_t* name, double& value);
    LONG QueryValue(const wchar_t* name, ULONGLONG& value);
    // Any stored type is read as UTF-16 text ending at its first zero unit. A value of odd byte
    // count keeps its last byte as a unit of its own (high byte zero); the text always ends
    // inside the buffer. A missing or empty value leaves text as it was.
    LONG QueryValue(const wchar_t* name, String& text);
    // count offers room in bytes and holds the size the platform reported on return, on failure
    // too. A null data asks only the size (pass it typed, (BYTE*)nullptr: a bare nullptr fits
    // both pointer overloads).
    LONG QueryValue(const wchar_t* name, BYTE* data, DWORD& count);
    LONG QueryValue(const wchar_t* name, void* data, DWORD& count);
    LONG QueryValue(HINSTANCE module, UINT nameId, DWORD& value);
    LONG QueryValue(HINSTANCE module, UINT nameId, int& value);
    LONG QueryValue(HINSTANCE module, UINT nameId, double& value);
    LONG QueryValue(HINSTANCE module, UINT nameId, String& text);
    LONG QueryValue(HINSTANCE module, UINT nameId, BYTE* data, DWORD& count);

    // Name of the sub-key or value at index, in the platform's order. Names of up to 259
    // characters fit; longer ones give ERROR_MORE_DATA, past the end ERROR_NO_MORE_ITEMS.
    LONG EnumKey(String& name, DWORD index);
    LONG EnumValue(String& name, DWORD index);

    // An empty name reaches the platform as a null name (for DeleteValue: the default value).
    LONG DeleteKey(String subKey);
    LONG DeleteKey(HINSTANCE module, UINT subKeyId);
    // Refuses an empty name with ERROR_INVALID_PARAMETER: to the platform it would mean
    // everything below the open key.
    LONG DeleteTree(String subKey);
    LONG DeleteTree(HINSTANCE module, UINT subKeyId);
    LONG DeleteValue(String name);
    LONG DeleteValue(HINSTANCE module, UINT nameId);

    // count is 0 when the query fails.
    LONG GetSubKeyCount(DWORD& count);
    // type is REG_NONE when the query fails (a missing value: ERROR_FILE_NOT_FOUND).
    LONG GetValueType(const wchar_t* name, DWORD& type);

private:
    LONG SetTyped(const wchar_t* name, DWORD type, const void* data, DWORD count);
    LONG QueryInto(const wchar_t* name, void* data, DWORD size);
    void OpenPath(const wchar_t* part1, const wchar_t* part2, const wchar_t* subKey, REGSAM access);

    HKEY m_hKey = nullptr;  // the open key, owned; null while no key is held
};

}  // namespace zep
