// Keeps the Wine desktop of the test suite's prefix alive while the suite runs.
//
// Wine starts its desktop process (explorer.exe /desktop) on demand, when the first program
// touches a window, and ends it a few seconds after its last user has gone. Cases running in
// parallel then keep tearing the desktop down and bringing it up again, and programs that start
// while that happens can wait forever on a desktop that never answers. This program is one user
// that stays: it creates a hidden window and waits while other programs run in the prefix, then
// leaves once the prefix has been idle for a while, so that an interrupted run leaves nothing
// behind. One holder per prefix: a second one exits at once.
#include "util/win/UniqueHandle.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

namespace {

constexpr DWORD kPollMs = 500;
constexpr DWORD kIdleLimitMs = 30000;

// Wine's own processes, which run whether or not a program does.
bool IsWineSystemProcess(const wchar_t* name) {
    static const wchar_t* const kSystem[] = {
        L"services.exe", L"explorer.exe", L"winedevice.exe", L"plugplay.exe", L"svchost.exe",
        L"rpcss.exe",    L"conhost.exe",  L"wineboot.exe",   L"start.exe",
    };
    for (const wchar_t* system : kSystem) {
        if (_wcsicmp(name, system) == 0) return true;
    }
    return false;
}

// True while any process other than this one and Wine's own runs in the prefix.
bool OtherProgramsRun() {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return true;  // cannot tell: stay
    const DWORD self = ::GetCurrentProcessId();
    bool others = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more && !others;
         more = ::Process32NextW(snapshot.Get(), &entry)) {
        others = entry.th32ProcessID != self && !IsWineSystemProcess(entry.szExeFile);
    }
    return others;
}

}  // namespace

int wmain() {
    const UniqueHandle single(::CreateMutexW(nullptr, FALSE, L"Local\\QLTestSuiteDesktopHolder"));
    if (!single || ::GetLastError() == ERROR_ALREADY_EXISTS) return 0;

    // A hidden top-level window makes this process a user of the desktop.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"QL test desktop holder", WS_OVERLAPPED, 0, 0, 1,
                                    1, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    DWORD idleMs = 0;
    while (idleMs < kIdleLimitMs) {
        // Answers whatever the desktop sends the window while waiting.
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollMs, QS_ALLINPUT);
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        idleMs = OtherProgramsRun() ? 0 : idleMs + kPollMs;
    }
    if (window) ::DestroyWindow(window);
    return 0;
}
