// Owns a block of COM task memory that a call handed out (a moniker's display name, a CAUUID's
// pElems, a pin's id) and frees it with CoTaskMemFree when it goes, so no early return leaks it.
// Take the block over right after the call, whatever it returned: a null one is freed as nothing.
#pragma once

#include <objbase.h>

#include <memory>

struct CoTaskMemFreer {
    void operator()(void* block) const noexcept { ::CoTaskMemFree(block); }
};

template <class T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemFreer>;
