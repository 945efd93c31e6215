// A program run in a console of the test's own, and what that console shows afterwards: its
// screen buffer read back character by character, as a person at the console reads it. For the
// tools' output to a console (not redirected). Called from the test's main thread; the test
// process leaves any console it had. The console is a holder process's, ended afterwards.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace qltest {

struct ConsoleRun {
    bool consoleMade = false;       // false: no console could be made, nothing ran
    std::optional<DWORD> exitCode;  // none: it did not end within the time limit (killed)
    // The screen buffer's rows one after the other, each padded with spaces to the buffer's
    // width: a line longer than a row runs on into the next, as the console wraps it.
    std::wstring screen;
    bool Shows(const std::wstring& text) const { return screen.find(text) != std::wstring::npos; }
};

ConsoleRun RunInConsole(const std::wstring& commandLine);

}  // namespace qltest
