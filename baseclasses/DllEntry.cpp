#include "baseclasses/DllEntry.h"

#include "baseclasses/ClassFactory.h"
#include "baseclasses/FactoryTemplate.h"
#include "baseclasses/Unknown.h"

#include <objbase.h>

#include <new>

HINSTANCE g_hInst = nullptr;

namespace {

void CallInitRoutines(BOOL loading) {
    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate& entry = g_Templates[i];
        if (entry.m_lpfnInit) entry.m_lpfnInit(loading, entry.m_ClsID);
    }
}

}  // namespace

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID /*pReserved*/) {
    switch (ulReason) {
        case DLL_PROCESS_ATTACH:
            // Thread notifications stay on: nothing here needs them, but a module's DllMain may
            // hand them on (the log closes an ending thread's write event there).
            g_hInst = hInstance;
            CallInitRoutines(TRUE);
            break;
        case DLL_PROCESS_DETACH:
            CallInitRoutines(FALSE);
            break;
        default:
            break;
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;

    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate& entry = g_Templates[i];
        // An entry without a creation function only carries registration data.
        if (!entry.IsClassID(rclsid) || !entry.m_lpfnNew) continue;
        auto* factory = new (std::nothrow) CClassFactory(&entry);
        if (!factory) return E_OUTOFMEMORY;
        factory->AddRef();
        *ppv = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    return !CClassFactory::IsLocked() && CBaseObject::ObjectsActive() == 0 ? S_OK : S_FALSE;
}
