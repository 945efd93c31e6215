// The first pin of a direction on a filter, found as a host finds it: by walking the filter's
// pins, each pin the walk passes released as it moves on.
#pragma once

#include "util/win/ComPtr.h"

#include <dshow.h>

// The first of the filter's pins whose direction is `direction`; null when the filter is null,
// has no such pin, or its pins cannot be enumerated. An enumerator that falls out of step with
// the filter's pins (VFW_E_ENUM_OUT_OF_SYNC, the pins changed) starts over from the first pin, a
// few times at most, as the enumerator's contract asks of its callers.
inline ComPtr<IPin> FindFirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    if (!filter) return {};
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())) || !pins) return {};
    constexpr int kMaxRestarts = 4;
    int restarts = 0;
    for (;;) {
        ComPtr<IPin> pin;
        const HRESULT hr = pins->Next(1, pin.Put(), nullptr);
        if (hr == VFW_E_ENUM_OUT_OF_SYNC && restarts < kMaxRestarts) {
            ++restarts;
            if (FAILED(pins->Reset())) return {};
            continue;
        }
        if (hr != S_OK || !pin) return {};
        PIN_DIRECTION found;
        if (SUCCEEDED(pin->QueryDirection(&found)) && found == direction) return pin;
    }
}
