// A GUID as the registry and COM write it, braces included:
// "{19E8E555-8374-4DC9-8FED-87C30AA74A52}".
#pragma once

#include <objbase.h>

#include <string>

inline std::wstring GuidText(REFGUID guid) {
    wchar_t text[40];  // 38 characters and the null
    ::StringFromGUID2(guid, text, 40);
    return text;
}
