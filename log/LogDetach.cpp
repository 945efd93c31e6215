#include "log/LogDetach.h"

#include "log/LogState.h"
#include "log/LogWriteEvents.h"
#include "util/win/UniqueHandle.h"

void LogOnProcessDetach(LPVOID reserved) {
    if (reserved) return;
    // No thread of the host may still run this module's code now, so none writes on the handle;
    // a record from a later static destructor finds no pipe and switches the log off, and so
    // makes no write event either.
    const UniqueHandle pipe(g_logPipe.exchange(nullptr, std::memory_order_relaxed));
    LogCloseAllWriteEvents();
}

void LogOnThreadDetach() {
    LogCloseThreadWriteEvent();
}
