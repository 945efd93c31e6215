// What the filter mapper is told about the QL Silence Filter: its name and its pin and media type
// records. Constant data, read by the module's class table (the DirectShow filters category) and
// by the capture device entries (CaptureDeviceEntries.h), so both register the same pins.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <uuids.h>

#include <iterator>

namespace qlsilence {

inline constexpr wchar_t kFilterName[] = L"QL Silence Filter";

// The media types a graph may meet on the pin: integer PCM and IEEE float (kSilenceFormatTable).
inline const REGPINTYPES kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                        {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};

// The registered pin name; the live pin calls itself "QL Silence Out". The mapper's record takes
// a writable name, though it only reads it.
inline const REGFILTERPINS kPins[] = {{
    const_cast<LPWSTR>(L"QL_PCM"),
    FALSE,        // bRendered
    TRUE,         // bOutput
    FALSE,        // bZero
    FALSE,        // bMany
    &CLSID_NULL,  // clsConnectsToFilter
    nullptr,      // strConnectsToPin
    static_cast<UINT>(std::size(kPinTypes)),
    kPinTypes,
}};

}  // namespace qlsilence
