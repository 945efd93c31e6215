// The module's entry points and its constant class table and filter-mapper records: the DLL
// serves one class, the QL Silence Filter. The loader calls DllMain; COM and regsvr32 call the
// others.
#include "DllEntry.h"
#include "DllSetup.h"
#include "FactoryTemplate.h"
#include "QLSilenceSource.h"
#include "QLSilenceSourceGuids.h"

#include <objbase.h>
#include <olectl.h>
#include <uuids.h>

#include <iterator>

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

// The registered pin name; the live pin calls itself "QL Silence Out". The mapper's record takes
// a writable name, though it only reads it.
const AMOVIESETUP_PIN kPins[] = {{
    const_cast<LPWSTR>(L"QL_PCM"),
    FALSE,        // bRendered
    TRUE,         // bOutput
    FALSE,        // bZero
    FALSE,        // bMany
    &CLSID_NULL,  // clsConnectsToFilter
    nullptr,      // strConnectsToPin
    static_cast<UINT>(std::size(kPinTypes)),
    kPinTypes,
}};

// MERIT_DO_NOT_USE: automatic graph building never picks the filter; hosts add it by class.
const AMOVIESETUP_FILTER kFilter = {
    &CLSID_QLSilenceSource,
    L"QL Silence Filter",
    MERIT_DO_NOT_USE,
    static_cast<UINT>(std::size(kPins)),
    kPins,
};

}  // namespace

const CFactoryTemplate g_Templates[] = {
    {L"QL Silence Filter", &CLSID_QLSilenceSource, CQLSilenceSource::CreateInstance, nullptr,
     &kFilter},
};
const int g_cTemplates = static_cast<int>(std::size(g_Templates));

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(hInstance, reason, reserved);
}

STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
