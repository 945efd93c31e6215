// One host of a burst, for the collector's tests: loads the module, reports itself ready, waits
// for the start that every host of the burst shares, then makes and releases one filter (which
// logs, and so connects to the collector at its first record) and reports itself done. It stays
// until told to leave, so that no later process can take its main thread's identifier, which its
// records carry.
//
// usage: log_burst_host <module path> <ready semaphore> <done semaphore> <start event>
//        <leave event>
// Exit codes: 0 done; 1 bad command line; 2 the module or a named object could not be opened;
// 3 the start or the leave never came; 4 no filter could be made.
#include <windows.h>

#include <dshow.h>

#include "util/win/ComPtr.h"
#include "ids/QLSilenceSourceGuids.h"
#include "util/win/UniqueHandle.h"

namespace {

// Only a hang of the test reaches it.
constexpr DWORD kWaitLimitMs = 120000;

bool MakeAndReleaseFilter(HMODULE module) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject) return false;
    ComPtr<IClassFactory> factory;
    if (FAILED(getClassObject(CLSID_QLSilenceSource, IID_IClassFactory, factory.PutVoid()))) {
        return false;
    }
    ComPtr<IBaseFilter> filter;
    return SUCCEEDED(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) return 1;
    HMODULE module = LoadLibraryW(argv[1]);
    const UniqueHandle ready(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, argv[2]));
    const UniqueHandle done(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, argv[3]));
    const UniqueHandle start(OpenEventW(SYNCHRONIZE, FALSE, argv[4]));
    const UniqueHandle leave(OpenEventW(SYNCHRONIZE, FALSE, argv[5]));
    if (!module || !ready || !done || !start || !leave) return 2;
    ReleaseSemaphore(ready.Get(), 1, nullptr);
    if (WaitForSingleObject(start.Get(), kWaitLimitMs) != WAIT_OBJECT_0) return 3;
    const bool made = MakeAndReleaseFilter(module);
    ReleaseSemaphore(done.Get(), 1, nullptr);
    if (WaitForSingleObject(leave.Get(), kWaitLimitMs) != WAIT_OBJECT_0) return 3;
    return made ? 0 : 4;
}
