// A module of our own on the framework's entry points: one plain object class with a filter
// record, and classes whose creation fails in each way the class factory must handle.
#include "baseclasses/DllEntry.h"
#include "baseclasses/DllSetup.h"
#include "baseclasses/FactoryTemplate.h"
#include "tests/module/TestModuleIds.h"
#include "baseclasses/Unknown.h"

#include <objbase.h>
#include <olectl.h>
#include <uuids.h>

#include <iterator>
#include <string>

namespace {

// Offers IPersist alone, enough for a test to create the object through COM and ask which class it
// got. The failing creator returns the same type.
class CTestObject : public CUnknown, public IPersist {
public:
    explicit CTestObject(IUnknown* outer) : CUnknown(L"Module test object", outer) {}

    // Supplies the IUnknown methods that IPersist needs and forwards them to the controlling
    // object, which is what makes aggregation work.
    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
        // The base class answers for IUnknown and refuses interfaces that the object does not
        // have.
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = CLSID_ModuleTestObject;
        return S_OK;
    }
};

// The result parameter is left untouched, so success rests on the value the caller put there.
CUnknown* WINAPI CreateTestObject(LPUNKNOWN outer, HRESULT*) {
    return new CTestObject(outer);
}

// Reports an error and still returns an object, so the caller has to dispose of it and not hand it
// out.
CUnknown* WINAPI CreateFailingObject(LPUNKNOWN outer, HRESULT* phr) {
    *phr = kModuleTestCreationError;
    return new CTestObject(outer);
}

// Returns null without reporting an error, so the caller must detect the missing object itself.
CUnknown* WINAPI CreateNoObject(LPUNKNOWN, HRESULT*) {
    return nullptr;
}

// Here the error and the null pointer come together, leaving the caller nothing to release.
CUnknown* WINAPI CreateNoObjectFailure(LPUNKNOWN, HRESULT* phr) {
    *phr = kModuleTestCreationError;
    return nullptr;
}

// The environment outlives the module, so the unload hook's trace survives FreeLibrary.
void CALLBACK LogInitRoutine(BOOL loading, const CLSID*) {
    // The buffer starts empty so that an unset variable counts as an empty log. One load and one
    // unload then leave "LU".
    wchar_t log[64] = L"";
    ::GetEnvironmentVariableW(kModuleTestInitLogVariable, log, static_cast<DWORD>(std::size(log)));
    std::wstring text(log);
    text += loading ? L"L" : L"U";
    ::SetEnvironmentVariableW(kModuleTestInitLogVariable, text.c_str());
}

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_ModuleTest}};

// The mapper's pin record takes a writable name, though it only reads it.
const AMOVIESETUP_PIN kPins[] = {{const_cast<LPWSTR>(kModuleTestPinName), FALSE, TRUE, FALSE, FALSE,
                                  &CLSID_NULL, nullptr, static_cast<UINT>(std::size(kPinTypes)),
                                  kPinTypes}};

// The filter, pin and type records are linked by pointers, so all of them have static lifetime.
const AMOVIESETUP_FILTER kFilter = {&CLSID_ModuleTestObject, kModuleTestObjectName,
                                    MERIT_DO_NOT_USE, static_cast<UINT>(std::size(kPins)), kPins};

}  // namespace

// Only the first class has an initialisation routine and a filter record. The other three have no
// filter data for the mapper and exist for their COM keys and creation results.
const CFactoryTemplate g_Templates[] = {
    {kModuleTestObjectName, &CLSID_ModuleTestObject, CreateTestObject, LogInitRoutine, &kFilter},
    {L"QL Module Test Failing Object", &CLSID_ModuleTestFailingObject, CreateFailingObject, nullptr,
     nullptr},
    {L"QL Module Test No Object", &CLSID_ModuleTestNoObject, CreateNoObject, nullptr, nullptr},
    {L"QL Module Test No Object Failure", &CLSID_ModuleTestNoObjectFailure, CreateNoObjectFailure,
     nullptr, nullptr},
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
