// The log's switch as qllogview --log shows and sets it: the DWORD values LogEnable and
// LogOutputDebugString (and LogLevel, which only the log reads) of the settings key under
// HKEY_LOCAL_MACHINE, in the 64-bit view that hosts of both bitnesses read. Plain functions for
// the main thread; the texts are decisions kept apart from the registry for their tests.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

// What one registry view holds of the switch.
struct LogSwitchState {
    bool keyExists = false;
    std::optional<DWORD> enable;       // LogEnable
    std::optional<DWORD> debugOutput;  // LogOutputDebugString
    std::optional<DWORD> level;        // LogLevel

    bool On() const { return enable.value_or(0) != 0; }
    // Records go to the collector's pipe: on, and not to the debugger output alone.
    bool ReachesCollector() const { return On() && debugOutput.value_or(0) != 1; }
};

// view: KEY_WOW64_64KEY (the one hosts read) or KEY_WOW64_32KEY.
LogSwitchState ReadLogSwitch(REGSAM view);
// Whether this Windows has a 32-bit view of its own beside the 64-bit one.
bool HasSeparate32BitView();

// Switches the log on: LogEnable 1, and records to the collector (see DebugOutputWhenOn).
// ERROR_SUCCESS, or the registry's error (ERROR_ACCESS_DENIED without elevation).
LONG SwitchLogOn();
// Switches the log off: removes the values the log reads and nothing else of the key; then the
// key itself, and its maker's key, when each is left with nothing in it.
LONG SwitchLogOff();

// The LogOutputDebugString that `--log on` leaves: an existing value that sends records to the
// collector (0, or 2 for both outputs) stays; none, or 1 (debugger output only), becomes 0.
DWORD DebugOutputWhenOn(std::optional<DWORD> current);

// What `--log status` prints: the state read by hosts, where it lives, and a note when the
// 32-bit view holds a switch of its own, which no host reads (pass nothing for it otherwise).
std::wstring LogStatusText(const LogSwitchState& read, const std::optional<LogSwitchState>& wow);
// The line qllogview prints as it starts listening when no host would write to it; empty when
// the log reaches it.
std::wstring OffNote(const LogSwitchState& read);
// Why a change of the switch failed, for a person.
std::wstring SwitchFailureText(LONG error);

// The key as a person finds it in the registry editor, for either view.
std::wstring LogKeyText(REGSAM view);
