/*
 * Looks up the filter's class key under HKEY_CLASSES_ROOT and then asks the file system whether
 * the path found there names a file. A missing or empty value leaves both fields at their
 * defaults.
 */
#include "tools/qlprobe/ServerRegistration.h"

#include "ids/QLSilenceSourceGuids.h"
#include "util/win/GuidText.h"
#include "util/win/RegistryText.h"

#include <windows.h>
#include <objbase.h>

#include <utility>

namespace {

std::wstring ServerKeyPath() {
    return L"CLSID\\" + GuidText(CLSID_QLSilenceSource) + L"\\InprocServer32";
}

}  // namespace

ServerRegistration ReadServerRegistration() {
    ServerRegistration registration;
    // An empty value names no server: the class is as good as unregistered.
    std::optional<std::wstring> path = ReadRegistryText(HKEY_CLASSES_ROOT, ServerKeyPath());
    if (path && !path->empty()) registration.modulePath = std::move(*path);
    if (registration.modulePath) {
        // The call fails when nothing is found at the path, and a directory there does not count
        // as a module.
        const DWORD attributes = ::GetFileAttributesW(registration.modulePath->c_str());
        registration.moduleExists =
            attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    return registration;
}
