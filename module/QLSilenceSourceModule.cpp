// The module's entry points and its constant class table and filter-mapper records: the DLL
// serves two classes, the QL Silence Filter and its property page. The loader calls DllMain; COM
// and regsvr32 call the others.
#include "baseclasses/DllEntry.h"
#include "baseclasses/DllSetup.h"
#include "baseclasses/FactoryTemplate.h"
#include "log/LogDetach.h"
#include "page/QLSilenceSettingsPage.h"
#include "filter/QLSilenceSource.h"
#include "ids/QLSilenceSourceGuids.h"
#include "devices/CaptureDeviceEntries.h"

#include <objbase.h>
#include <olectl.h>
#include <uuids.h>

#include <iterator>

namespace {

// MERIT_DO_NOT_USE: automatic graph building never picks the filter; hosts add it by class.
const AMOVIESETUP_FILTER kFilter = {
    &CLSID_QLSilenceSource, qlsilence::kFilterName,
    MERIT_DO_NOT_USE,       static_cast<UINT>(std::size(qlsilence::kPins)),
    qlsilence::kPins,
};

}  // namespace

// The filter, and its property page: a class of its own, with no filter-mapper record.
const CFactoryTemplate g_Templates[] = {
    {L"QL Silence Filter", &CLSID_QLSilenceSource, CQLSilenceSource::CreateInstance, nullptr,
     &kFilter},
    {L"QL Silence Filter Settings", &CLSID_QLSilenceSettingsPage,
     CQLSilenceSettingsPage::CreateInstance, nullptr, nullptr},
};
const int g_cTemplates = static_cast<int>(std::size(g_Templates));

// The framework's entry routine, then the module's own log: at an unload the log's pipe handle is
// closed last, after the class table's unload hooks; an ending thread's write event is closed with
// the thread.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID reserved) {
    const BOOL ok = DllEntryPoint(hInstance, reason, reserved);
    if (reason == DLL_PROCESS_DETACH) LogOnProcessDetach(reserved);
    if (reason == DLL_THREAD_DETACH) LogOnThreadDetach();
    return ok;
}

STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

// The capture device entries (qldevice install) go first, so unregistering never leaves a device
// that names a class COM no longer serves; while one cannot be removed, the class stays registered.
STDAPI DllUnregisterServer() {
    if (HRESULT hr = qlsilence::RemoveAllCaptureDevices(); FAILED(hr)) return hr;
    return AMovieDllRegisterServer2(FALSE);
}
