#include "baseclasses/DllSetup.h"

#include "util/win/ComInit.h"
#include "util/win/ComPtr.h"
#include "util/win/UniqueRegKey.h"
#include "baseclasses/DllEntry.h"
#include "baseclasses/FactoryTemplate.h"

#include <objbase.h>
#include <strmif.h>
#include <uuids.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <utility>

namespace {

// The mapper's answer when the filter it is asked to remove was never registered.
constexpr HRESULT kNothingToRemove = static_cast<HRESULT>(0x80070002);

HRESULT LastErrorAsHResult() {
    const DWORD error = ::GetLastError();
    // A failure must never come back as S_OK, even when the system left no error code.
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

HRESULT TreatNothingToRemoveAsSuccess(HRESULT hr) {
    return hr == kNothingToRemove ? S_OK : hr;
}

// A path that fills the buffer was cut short; registering it would point COM at another file.
HRESULT GetModulePath(DWORD cch, wchar_t (&path)[MAX_PATH]) {
    cch = std::min<DWORD>(cch, MAX_PATH);
    const DWORD length = ::GetModuleFileNameW(g_hInst, path, cch);
    if (length == 0) return LastErrorAsHResult();
    if (length >= cch) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return S_OK;
}

// "CLSID\{...}" for the class, relative to HKEY_CLASSES_ROOT.
constexpr wchar_t kClsidPrefix[] = L"CLSID\\";
constexpr size_t kGuidChars = 39;  // braced text form with terminator
using ClassKeyName = wchar_t[std::size(kClsidPrefix) - 1 + kGuidChars];

void MakeClassKeyName(REFCLSID clsid, ClassKeyName& name) {
    std::wcscpy(name, kClsidPrefix);
    ::StringFromGUID2(clsid, name + std::size(kClsidPrefix) - 1, kGuidChars);
}

LONG SetString(HKEY key, const wchar_t* valueName, const wchar_t* text) {
    const auto bytes = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

LONG CreateKey(HKEY parent, const wchar_t* name, UniqueRegKey* key) {
    return ::RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, key->Put(), nullptr);
}

LONG WriteComServerKeys(const CFactoryTemplate& entry, const wchar_t* modulePath) {
    ClassKeyName name;
    MakeClassKeyName(*entry.m_ClsID, name);
    UniqueRegKey classKey;
    if (LONG lr = CreateKey(HKEY_CLASSES_ROOT, name, &classKey); lr != ERROR_SUCCESS) return lr;
    if (LONG lr = SetString(classKey.Get(), nullptr, entry.m_Name ? entry.m_Name : L"");
        lr != ERROR_SUCCESS) {
        return lr;
    }
    UniqueRegKey serverKey;
    if (LONG lr = CreateKey(classKey.Get(), L"InprocServer32", &serverKey); lr != ERROR_SUCCESS) {
        return lr;
    }
    if (LONG lr = SetString(serverKey.Get(), nullptr, modulePath); lr != ERROR_SUCCESS) return lr;
    return SetString(serverKey.Get(), L"ThreadingModel", L"Both");
}

// Deletes a key with everything beneath it, deepest keys first. Failures are ignored; a subkey
// that stays is stepped over so the walk always ends. True when the key itself is gone.
bool DeleteKeyTree(HKEY parent, const wchar_t* name) {
    {
        UniqueRegKey key;
        if (::RegOpenKeyExW(parent, name, 0, KEY_ENUMERATE_SUB_KEYS, key.Put()) == ERROR_SUCCESS) {
            wchar_t subkey[256];  // registry key names have at most 255 characters
            DWORD index = 0;
            for (;;) {
                DWORD cch = static_cast<DWORD>(std::size(subkey));
                if (::RegEnumKeyExW(key.Get(), index, subkey, &cch, nullptr, nullptr, nullptr,
                                    nullptr) != ERROR_SUCCESS) {
                    break;
                }
                if (!DeleteKeyTree(key.Get(), subkey)) ++index;
            }
        }
    }
    return ::RegDeleteKeyW(parent, name) == ERROR_SUCCESS;
}

const GUID& GuidOrNull(const GUID* guid) {
    return guid ? *guid : GUID_NULL;
}

// Replaces (or with reg false, removes) one filter's registration through IFilterMapper2.
HRESULT UpdateMapper2(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& filter, bool reg) {
    HRESULT hr =
        TreatNothingToRemoveAsSuccess(mapper->UnregisterFilter(nullptr, nullptr, *filter.clsID));
    if (FAILED(hr) || !reg) return hr;

    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = filter.dwMerit;
    rf2.cPins = filter.nPins;
    rf2.rgPins = filter.lpPin;
    hr = mapper->RegisterFilter(*filter.clsID, filter.strName, nullptr, nullptr, nullptr, &rf2);
    return TreatNothingToRemoveAsSuccess(hr);
}

HRESULT RegisterLegacyPin(IFilterMapper* mapper, REFCLSID clsid, const AMOVIESETUP_PIN& pin) {
    HRESULT hr =
        mapper->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                            GuidOrNull(pin.clsConnectsToFilter), pin.strConnectsToPin);
    for (UINT i = 0; SUCCEEDED(hr) && i < pin.nMediaTypes; ++i) {
        const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[i];
        hr = mapper->RegisterPinType(clsid, pin.strName, GuidOrNull(type.clsMajorType),
                                     GuidOrNull(type.clsMinorType));
    }
    return hr;
}

// The same through the older IFilterMapper, which takes the filter, each pin and each pin type in
// separate calls.
HRESULT UpdateLegacyMapper(IFilterMapper* mapper, const AMOVIESETUP_FILTER& filter, bool reg) {
    HRESULT hr = TreatNothingToRemoveAsSuccess(mapper->UnregisterFilter(*filter.clsID));
    if (FAILED(hr) || !reg) return hr;

    hr = mapper->RegisterFilter(*filter.clsID, filter.strName, filter.dwMerit);
    for (UINT i = 0; SUCCEEDED(hr) && i < filter.nPins; ++i) {
        hr = RegisterLegacyPin(mapper, *filter.clsID, filter.lpPin[i]);
    }
    return TreatNothingToRemoveAsSuccess(hr);
}

struct FilterMapper {
    ComPtr<IFilterMapper2> current;  // set when IFilterMapper2 was available
    ComPtr<IFilterMapper> legacy;    // else this
};

HRESULT CreateFilterMapper(dllsetup::MapperChoice choice, FilterMapper* mapper) {
    if (choice == dllsetup::MapperChoice::Preferred) {
        const HRESULT hr = ::CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IFilterMapper2, mapper->current.PutVoid());
        if (SUCCEEDED(hr)) return hr;
    }
    return ::CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                              mapper->legacy.PutVoid());
}

// Every filter record of the table, in table order; the first failure ends the walk. The mapper
// is released on return.
HRESULT UpdateFilterMapper(bool reg, dllsetup::MapperChoice choice) {
    FilterMapper mapper;
    HRESULT hr = CreateFilterMapper(choice, &mapper);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
        const AMOVIESETUP_FILTER* filter = g_Templates[i].m_pAMovieSetup_Filter;
        if (!filter) continue;
        hr = mapper.current ? UpdateMapper2(mapper.current.Get(), *filter, reg)
                            : UpdateLegacyMapper(mapper.legacy.Get(), *filter, reg);
    }
    return hr;
}

HRESULT RunMapperStep(bool reg, dllsetup::MapperChoice choice) {
    // Balances its own entry only; a thread already in another apartment keeps it.
    const ComInit com(COINIT_APARTMENTTHREADED);
    const HRESULT hr = UpdateFilterMapper(reg, choice);
    // The mapper's own DLL may go now that its last object is released.
    ::CoFreeUnusedLibraries();
    return hr;
}

HRESULT Register(const wchar_t* modulePath, dllsetup::MapperChoice choice) {
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!g_Templates[i].m_ClsID) continue;
        if (LONG lr = WriteComServerKeys(g_Templates[i], modulePath); lr != ERROR_SUCCESS) {
            return HRESULT_FROM_WIN32(lr);
        }
    }
    return RunMapperStep(true, choice);
}

// The COM keys go only once the mapper no longer names the class, so a failed unregistration
// leaves a registration that still works.
HRESULT Unregister(dllsetup::MapperChoice choice) {
    if (HRESULT hr = RunMapperStep(false, choice); FAILED(hr)) return hr;
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!g_Templates[i].m_ClsID) continue;
        ClassKeyName name;
        MakeClassKeyName(*g_Templates[i].m_ClsID, name);
        DeleteKeyTree(HKEY_CLASSES_ROOT, name);
    }
    return S_OK;
}

}  // namespace

namespace dllsetup {

HRESULT RegisterServer(BOOL bRegister, const Options& options) {
    // Taken for unregistration too: a module that cannot name itself changes nothing.
    wchar_t modulePath[MAX_PATH];
    if (HRESULT hr = GetModulePath(options.cchModulePath, modulePath); FAILED(hr)) return hr;
    return bRegister ? Register(modulePath, options.mapper) : Unregister(options.mapper);
}

}  // namespace dllsetup

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
    return dllsetup::RegisterServer(bRegister, dllsetup::Options{});
}
