// The 32-bit DLL's pthread_once. The toolchain's runtime calls it at every load and unload of the
// module (the DWARF unwinder registering and removing the module's frames) and at the first use
// of its exception support's thread-local data. The threads library's own makes a record of the
// calling thread (an event and a thread handle) and takes a thread-local slot for the module,
// and gives neither back when the module is unloaded: each load of the DLL cost a host two
// handles and a slot, and after about a thousand loads no slot was left and the library ended
// the host. The link sends the runtime's calls here instead (ld --wrap=pthread_once, in
// module/CMakeLists.txt): Win32's one-time initialization does the same work, the first caller
// running the routine while any others wait, and keeps nothing of the thread. The 64-bit runtime
// unwinds through the system's tables and makes no such call.
#include <windows.h>

#include <pthread.h>

namespace {

// A pthread_once_t starts as PTHREAD_ONCE_INIT (0), as an INIT_ONCE starts as
// INIT_ONCE_STATIC_INIT (0), and is as large, so the caller's variable serves as one.
static_assert(sizeof(pthread_once_t) == sizeof(INIT_ONCE) && PTHREAD_ONCE_INIT == 0);

BOOL CALLBACK RunRoutine(PINIT_ONCE, PVOID routine, PVOID*) {
    reinterpret_cast<void (*)()>(routine)();
    return TRUE;
}

}  // namespace

extern "C" int __wrap_pthread_once(pthread_once_t* once, void (*routine)()) {
    if (!once || !routine) return EINVAL;
    ::InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(once), &RunRoutine,
                          reinterpret_cast<PVOID>(routine), nullptr);
    return 0;
}
