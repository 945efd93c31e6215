// The framework's module entry points: the entry routine that DllMain hands its arguments to, and
// DllGetClassObject and DllCanUnloadNow over the module's class table (FactoryTemplate.h). The
// loader calls the entry routine; COM calls the other two from any thread.
#pragma once

#include <windows.h>

// The module's own handle, recorded at process attach; registration finds the module's path
// through it. Written once under the loader lock before any other entry point can run.
extern HINSTANCE g_hInst;

// At process attach: records the handle and calls each table entry's load hook; at process
// detach calls the unload hooks; thread notifications are left on and ignored. Always returns
// TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pReserved);

// DllGetClassObject and DllCanUnloadNow are declared by the system headers (combaseapi.h).
