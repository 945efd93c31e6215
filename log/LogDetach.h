// The log's part of the module's thread and process detach: the module's DllMain calls these
// (loader lock held), the process detach with DllMain's reserved argument.
#pragma once

#include <windows.h>

// When the module is being unloaded (reserved is null: FreeLibrary, CoFreeUnusedLibraries), closes
// its end of the collector's pipe, so the collector sees this connection end and a reload makes a
// fresh one, and the write events of the threads that logged. At process exit (reserved non-null)
// it does nothing: the system closes the handles, and other threads may have been ended in the
// middle of a write on them.
void LogOnProcessDetach(LPVOID reserved);

// When a thread ends: closes the event its records' writes waited on.
void LogOnThreadDetach();
