// Reads one value of the registry: a text value whole, whatever its length (the tools' way of
// asking what a key holds, a class's registered server for one, without a fixed buffer), or a
// number.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

// The text of value `name` (nullptr: the key's default value) of `root`\`path`, without its
// terminating nulls; empty text is returned as it is. Nothing when the key or value is missing or
// is not text. Takes a REG_EXPAND_SZ value too, expanded (REG_EXPAND_SZ alone would need
// RRF_NOEXPAND).
inline std::optional<std::wstring> ReadRegistryText(HKEY root, const std::wstring& path,
                                                    const wchar_t* name = nullptr) {
    constexpr DWORD kFlags = RRF_RT_REG_SZ;
    DWORD bytes = 0;
    if (::RegGetValueW(root, path.c_str(), name, kFlags, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(root, path.c_str(), name, kFlags, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

// The REG_DWORD value `name` of `root`\`path` (path nullptr: of `root` itself). Nothing when the
// key or value is missing or is not a REG_DWORD.
inline std::optional<DWORD> ReadRegistryDword(HKEY root, const wchar_t* path, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (::RegGetValueW(root, path, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}
