#include "tests/common/ConsoleRun.h"

#include "tests/common/ChildProgram.h"
#include "util/win/UniqueHandle.h"

namespace qltest {

namespace {

// The console's screen buffer, emptied, with the cursor at its top left.
UniqueHandle ClearedScreen() {
    UniqueHandle screen(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!screen || !::GetConsoleScreenBufferInfo(screen.Get(), &info)) return UniqueHandle();
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD written = 0;
    ::FillConsoleOutputCharacterW(screen.Get(), L' ', cells, COORD{0, 0}, &written);
    ::SetConsoleCursorPosition(screen.Get(), COORD{0, 0});
    return screen;
}

std::wstring ReadScreen(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(screen, &info)) return {};
    std::wstring text(static_cast<size_t>(info.dwSize.X) * static_cast<size_t>(info.dwSize.Y),
                      L' ');
    DWORD read = 0;
    if (!::ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()),
                                       COORD{0, 0}, &read)) {
        return {};
    }
    text.resize(read);
    return text;
}

}  // namespace

ConsoleRun RunInConsole(const std::wstring& commandLine) {
    ConsoleRun run;
    // The console belongs to a holder that prints nothing and waits for a line it never gets: a
    // test run without a console of its own cannot always make one, but it can attach to one.
    ChildProcess holder(L"cmd.exe /d /q /c set /p QL_CONSOLE_HOLDER=", nullptr, nullptr,
                        CREATE_NO_WINDOW);
    if (!holder.Started()) return run;
    ::FreeConsole();
    bool attached = false;
    for (int i = 0; i < 500 && !attached && !holder.HasEnded(); ++i) {
        attached = ::AttachConsole(holder.ProcessId()) != FALSE;
        if (!attached) ::Sleep(20);
    }
    if (!attached) return run;
    {
        const UniqueHandle screen = ClearedScreen();
        if (screen) {
            run.consoleMade = true;
            // No handles handed over and no CREATE_NO_WINDOW: the child writes to this console.
            ChildProcess child(commandLine, nullptr, nullptr, 0);
            run.exitCode = child.Wait();
            run.screen = ReadScreen(screen.Get());
        }
    }
    ::FreeConsole();
    return run;
}

}  // namespace qltest
