// The handles an advise is given, typed as IReferenceClock's methods take them: the clock tests
// of both layers (the base reference clock, the performance-counter clock) advise on events and
// semaphores they made.
#pragma once

#include <windows.h>
#include <strmif.h>

inline HEVENT AsEvent(HANDLE h) {
    return reinterpret_cast<HEVENT>(h);
}
inline HSEMAPHORE AsSemaphore(HANDLE h) {
    return reinterpret_cast<HSEMAPHORE>(h);
}
