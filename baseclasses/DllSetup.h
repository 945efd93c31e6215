// AMovieDllRegisterServer2: registers or unregisters every class of the module's table
// (FactoryTemplate.h) as an in-process COM server under HKEY_CLASSES_ROOT and with the filter
// mapper. Called from DllRegisterServer and DllUnregisterServer on the registration tool's thread.
#pragma once

#include <windows.h>

// TRUE: writes the COM server keys, then replaces each filter's mapper registration.
// FALSE: removes the mapper registrations, then, only if that worked, the COM server keys.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);

namespace dllsetup {

enum class MapperChoice {
    Preferred,   // IFilterMapper2, else the older IFilterMapper
    LegacyOnly,  // IFilterMapper only, as on a system without IFilterMapper2
};

struct Options {
    // Characters available for the module path, terminator included; at most MAX_PATH.
    DWORD cchModulePath = MAX_PATH;
    MapperChoice mapper = MapperChoice::Preferred;
};

// AMovieDllRegisterServer2 with its two fixed choices made by the caller, so tests can reach the
// path-too-long and older-mapper branches on a system where neither happens by itself.
HRESULT RegisterServer(BOOL bRegister, const Options& options);

}  // namespace dllsetup
