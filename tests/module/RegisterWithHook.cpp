// Test-only export for a copy of the shipped module: the registration routine with an explicit
// path buffer size and mapper choice (see TestModuleIds.h).
#include "baseclasses/DllSetup.h"

extern "C" HRESULT WINAPI TestRegisterServerWith(BOOL bRegister, DWORD cchModulePath,
                                                 BOOL legacyMapper) {
    dllsetup::Options options;
    options.cchModulePath = cchModulePath;
    options.mapper =
        legacyMapper ? dllsetup::MapperChoice::LegacyOnly : dllsetup::MapperChoice::Preferred;
    return dllsetup::RegisterServer(bRegister, options);
}
