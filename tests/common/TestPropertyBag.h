// A property bag of the test's, as a device entry's registry key gives one to a filter: texts
// come as BSTRs (REG_SZ), numbers as VT_I4 (REG_DWORD), and values of no such form as VT_NULL;
// what the filter writes is kept as text.
// Lives on the test's stack and counts nothing; one thread.
#pragma once

#include "util/win/PropertyBagValues.h"

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <oleauto.h>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace qltest {

class TestPropertyBag : public IPropertyBag {
public:
    std::map<std::wstring, std::wstring> texts;
    std::map<std::wstring, LONG> numbers;
    // Values held as VT_NULL, which has no text and no number form.
    std::set<std::wstring> nulls;
    std::map<std::wstring, std::wstring> written;  // what Write was given, as text

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
            *ppv = static_cast<IPropertyBag*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // A value the bag does not hold is E_INVALIDARG, as the system's device bags answer.
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        if (auto t = texts.find(name); t != texts.end()) {
            value->vt = VT_BSTR;
            value->bstrVal = ::SysAllocString(t->second.c_str());
            return S_OK;
        }
        if (auto n = numbers.find(name); n != numbers.end()) {
            value->vt = VT_I4;
            value->lVal = n->second;
            return S_OK;
        }
        if (nulls.contains(name)) {
            value->vt = VT_NULL;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override {
        const std::optional<std::wstring> text = VariantText(*value);
        if (!text) return E_FAIL;
        written[name] = *text;
        return S_OK;
    }
};

}  // namespace qltest
