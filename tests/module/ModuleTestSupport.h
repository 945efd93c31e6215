// Helpers for the module tests: load a module and reach its exports, run the system's regsvr32,
// read and clean keys under HKEY_CLASSES_ROOT, and ask the real filter mapper what it holds.
// Each test runs in its own process on one thread.
#pragma once

#include "tests/common/ChildProgram.h"
#include "util/win/ComInit.h"
#include "util/win/GuidText.h"

#include <windows.h>

#include <objbase.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moduletest {

using qltest::BuiltFile;
using qltest::ExecutableDirectory;
// "CLSID\{...}" below HKEY_CLASSES_ROOT.
std::wstring ClassKey(REFCLSID clsid);

// regsvr32 of the test's own bitness with the switches (for example L"/s" or L"/u /s") on the
// module.
using qltest::RunRegsvr32;

bool KeyExists(HKEY root, const std::wstring& path);
std::optional<std::wstring> ReadString(HKEY root, const std::wstring& path, const wchar_t* value);
std::optional<DWORD> ReadDword(HKEY root, const std::wstring& path, const wchar_t* value);
void DeleteTree(HKEY root, const std::wstring& path);
// Names of the key's direct subkeys, in the registry's order (empty when the key is missing).
std::vector<std::wstring> SubkeyNames(HKEY root, const std::wstring& path);

// One filter as the mapper's enumeration describes it, with its stored filter data unpacked.
struct MapperMediaType {
    GUID major;
    GUID minor;
};
struct MapperPin {
    DWORD flags;  // REG_PINFLAG_B_* bits
    std::vector<MapperMediaType> types;
    DWORD mediums;
    bool hasCategory;
};
struct MapperFilter {
    CLSID clsid;
    std::wstring friendlyName;
    std::optional<DWORD> merit;  // unset when the filter data could not be read
    std::vector<MapperPin> pins;
};

// Filters that IFilterMapper2::EnumMatchingFilters lists for an output pin of the type with at
// least the merit. Call with COM initialised.
std::vector<MapperFilter> FindFiltersWithOutput(const GUID& major, const GUID& minor,
                                                DWORD minMerit);
// The same, only the entries registered for one class.
std::vector<MapperFilter> FindRegistrations(REFCLSID clsid, const GUID& major, const GUID& minor,
                                            DWORD minMerit);

// Removes whatever either mapper holds for the class and its COM keys: the state before and after
// each registration test. Call with COM initialised.
void ForgetClass(REFCLSID clsid);

// A module loaded for the life of the object.
class LoadedModule {
public:
    explicit LoadedModule(const std::wstring& path) : m_module(::LoadLibraryW(path.c_str())) {}
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule() { Unload(); }

    explicit operator bool() const { return m_module != nullptr; }
    void Unload() {
        if (m_module) ::FreeLibrary(std::exchange(m_module, nullptr));
    }
    template <class Fn>
    Fn Get(const char* name) const {
        return m_module
                   ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m_module, name)))
                   : nullptr;
    }

private:
    HMODULE m_module;
};

// A controlling object for aggregation: counts the references its inner object passes to it.
class CountingOuter : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
};

using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using DllNoArgumentFn = HRESULT(STDAPICALLTYPE*)();

}  // namespace moduletest
