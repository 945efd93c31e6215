// Owns one VARIANT: initialised when made, cleared when it goes and before it is filled again,
// so that a BSTR or an interface a property bag hands out is freed exactly once.
#pragma once

#include <oleauto.h>

#include <optional>
#include <string>

class Variant {
public:
    Variant() { ::VariantInit(&m_value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { ::VariantClear(&m_value); }

    // The value, to read, convert in place or set field by field.
    VARIANT* Get() { return &m_value; }
    // Cleared, for a call that fills it (IPropertyBag::Read).
    VARIANT* Put() {
        ::VariantClear(&m_value);
        return &m_value;
    }
    // The text of a VT_BSTR value; none for any other type.
    std::optional<std::wstring> Text() const {
        if (m_value.vt != VT_BSTR || !m_value.bstrVal) return std::nullopt;
        return std::wstring(m_value.bstrVal, ::SysStringLen(m_value.bstrVal));
    }

private:
    VARIANT m_value;
};
