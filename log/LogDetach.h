// The log's part of the module's process detach: the module's DllMain calls it (loader lock held)
// with DllMain's reserved argument.
#pragma once

#include <windows.h>

// When the module is being unloaded (reserved is null: FreeLibrary, CoFreeUnusedLibraries), closes
// its end of the collector's pipe, so the collector sees this connection end and a reload makes a
// fresh one. At process exit (reserved non-null) it does nothing: the system closes the handle,
// and other threads may have been ended in the middle of a write on it.
void LogOnProcessDetach(LPVOID reserved);
