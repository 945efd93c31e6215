#include "tools/qlprobe/ServerRegistration.h"

#include "ids/QLSilenceSourceGuids.h"

#include <windows.h>
#include <objbase.h>

namespace {

std::wstring ServerKeyPath() {
    wchar_t clsid[40];
    ::StringFromGUID2(CLSID_QLSilenceSource, clsid, 40);
    return std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
}

std::optional<std::wstring> ReadDefaultString(HKEY root, const std::wstring& path) {
    DWORD bytes = 0;
    if (::RegGetValueW(root, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(root, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

ServerRegistration ReadServerRegistration() {
    ServerRegistration registration;
    registration.modulePath = ReadDefaultString(HKEY_CLASSES_ROOT, ServerKeyPath());
    if (registration.modulePath) {
        const DWORD attributes = ::GetFileAttributesW(registration.modulePath->c_str());
        registration.moduleExists =
            attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    return registration;
}
