// The names a device moniker carries, as capture hosts list devices by them: the display name
// the moniker itself gives ("@device:sw:{category}\name") and the FriendlyName value of the
// property bag it binds to.
#pragma once

#include "util/win/ComPtr.h"
#include "util/win/CoTaskMemPtr.h"
#include "util/win/PropertyBagValues.h"

#include <objidl.h>
#include <ocidl.h>

#include <optional>
#include <string>

// The moniker's display name; none when the moniker gives none.
inline std::optional<std::wstring> DisplayNameOf(IMoniker* moniker) {
    if (!moniker) return std::nullopt;
    wchar_t* name = nullptr;
    const HRESULT hr = moniker->GetDisplayName(nullptr, nullptr, &name);
    const CoTaskMemPtr<wchar_t> owned(name);
    if (FAILED(hr) || !owned) return std::nullopt;
    return std::wstring(owned.get());
}

// The property bag the moniker binds to; null when it has none.
inline ComPtr<IPropertyBag> PropertyBagOf(IMoniker* moniker) {
    ComPtr<IPropertyBag> bag;
    if (!moniker ||
        FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) {
        return {};
    }
    return bag;
}

// The bag's FriendlyName text, whole (nulls included); none when the bag holds no such text.
inline std::optional<std::wstring> FriendlyNameOf(IPropertyBag* bag) {
    return ReadBagString(bag, L"FriendlyName");
}

inline std::optional<std::wstring> FriendlyNameOf(IMoniker* moniker) {
    return FriendlyNameOf(PropertyBagOf(moniker).Get());
}
