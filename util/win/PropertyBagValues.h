// One value of a property bag read or written as text or as a 32-bit count: the two shapes a
// registry-backed bag (a device entry's) gives, REG_SZ as a BSTR and REG_DWORD as VT_I4. The one
// place the tree turns a bag's VARIANT into text or a count. Any thread; the bag's own rules
// apply to the bag.
#pragma once

#include "util/win/Variant.h"

#include <oaidl.h>
#include <ocidl.h>
#include <oleauto.h>

#include <cstdint>
#include <optional>
#include <string>

// What IPropertyBag::Read found under one name, taken as one type.
template <class T>
struct BagValue {
    bool held = false;       // the bag has a value of that name
    std::optional<T> value;  // that value as T; none when it is held but has no form as T
};

// The text of a value: a BSTR as it is (a null BSTR is empty text), another type converted as
// VariantChangeType converts it; none when it has no text form.
inline std::optional<std::wstring> VariantText(const VARIANT& value) {
    if (value.vt == VT_BSTR) {
        return value.bstrVal ? std::wstring(value.bstrVal, ::SysStringLen(value.bstrVal))
                             : std::wstring();
    }
    Variant text;
    // The system's declaration takes the source without const; it only reads it.
    if (FAILED(::VariantChangeType(text.Get(), const_cast<VARIANT*>(&value), 0, VT_BSTR))) {
        return std::nullopt;
    }
    return VariantText(*text.Get());
}

inline BagValue<std::wstring> ReadBagText(IPropertyBag* bag, const wchar_t* name) {
    Variant value;
    if (FAILED(bag->Read(name, value.Put(), nullptr))) return {};
    return {true, VariantText(*value.Get())};
}

// A value the bag holds as a string (a BSTR), as names and class identifiers are kept; none for a
// value of any other type, which names nothing. ReadBagText converts other types instead.
inline std::optional<std::wstring> ReadBagString(IPropertyBag* bag, const wchar_t* name) {
    Variant value;
    if (!bag || FAILED(bag->Read(name, value.Put(), nullptr))) return std::nullopt;
    return value.Text();
}

// A REG_DWORD comes as VT_I4: its 32 bits are the unsigned count. Another type is converted to
// VT_UI4 as VariantChangeType allows.
inline BagValue<uint32_t> ReadBagCount(IPropertyBag* bag, const wchar_t* name) {
    Variant value;
    if (FAILED(bag->Read(name, value.Put(), nullptr))) return {};
    if (value.Get()->vt == VT_I4) return {true, static_cast<uint32_t>(value.Get()->lVal)};
    if (FAILED(::VariantChangeType(value.Get(), value.Get(), 0, VT_UI4))) return {true, {}};
    return {true, value.Get()->ulVal};
}

// Written as a BSTR, which a registry-backed bag stores as REG_SZ.
inline HRESULT WriteBagText(IPropertyBag* bag, const wchar_t* name, const std::wstring& text) {
    Variant value;
    value.Get()->bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value.Get()->bstrVal) return E_OUTOFMEMORY;
    value.Get()->vt = VT_BSTR;
    return bag->Write(name, value.Get());
}

// Written as VT_I4, which a registry-backed bag stores as REG_DWORD.
inline HRESULT WriteBagCount(IPropertyBag* bag, const wchar_t* name, uint32_t count) {
    Variant value;
    value.Get()->vt = VT_I4;
    value.Get()->lVal = static_cast<LONG>(count);
    return bag->Write(name, value.Get());
}
