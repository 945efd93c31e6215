// Lives of the DLL in this process, as a host lives them: LoadLibrary, the class object, a filter
// made, streamed and released, FreeLibrary; and what a run of such cycles leaves behind in the
// process, handles in the system's table and thread-local slots, beside the same cycles of a
// system module with a COM class (the platform's own cost). A module unloaded with a slot still
// taken leaves it taken for good, and a process has about a thousand. Called from the test thread.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// How far one cycle goes; each step also does the ones before.
enum class CycleDepth {
    kLoad,         // LoadLibrary and FreeLibrary alone
    kClassObject,  // DllGetClassObject, the factory released
    kObject,       // the class's object made through the factory and released
    kStreamed,     // the object, a source filter, streams into a graph until its first sample
};

struct ModuleClass {
    std::wstring path;  // as LoadLibraryW takes it
    CLSID clsid;
    // Whether its DllCanUnloadNow is asked before FreeLibrary. Wine's quartz.dll answers S_FALSE
    // even with no object alive, and unloads all the same.
    bool asksCanUnloadNow = true;
};

// One cycle of `module` to `depth`: "" when it went as a host expects, else what failed. A module
// that is asked and says it cannot unload (DllCanUnloadNow) is left loaded, since unloading it
// would take code that live objects still run.
std::string RunModuleCycle(const ModuleClass& module, CycleDepth depth);

struct CycleCost {
    long handles = 0;   // added to this process's handle table
    long tlsSlots = 0;  // thread-local slots taken and not given back
};

// What `cycles` runs of `cycle` leave behind, counted after one run more that is not counted (the
// system's own modules load and keep their state at the first). A failed run fails the test.
// The handles are read again for a while when they are above `expectedHandles`: threads that
// have just ended may still be closing theirs.
CycleCost CostOfCycles(const std::function<std::string()>& cycle, int cycles,
                       long expectedHandles = 0);

// Runs the DLL's cycles at every depth, each beside the reference, prints the figures, and fails
// the test where the DLL's cost exceeds the reference's by more than the platform's helpers
// make or drop meanwhile. COM must be initialized.
void ExpectModuleCyclesCostNoMoreThanTheReference(const std::wstring& dllPath);
