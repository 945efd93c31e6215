// The process-wide state of the diagnostics log, one set per loaded module. Every thread that
// logs reads it without a lock; the memory order of each access is stated where it is made.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

class CCritSec;

// Negative: settings not read yet (the log counts as on). 0: off, for good. Otherwise on.
// Atomic. The settings reader stores it last, with release, after g_logDebugOutput and
// g_logLevel; the record writer loads it with acquire, so a record that finds the log on routes
// by the mode just read. Tests that only ask "off?" load it relaxed.
extern std::atomic<int32_t> g_logEnable;
// Debug-output mode: > 0 records go to the debugger output; exactly 1 keeps them off the pipe.
// Atomic, relaxed: published through g_logEnable; every thread that reads the settings stores
// the same value.
extern std::atomic<int32_t> g_logDebugOutput;
// Configured level from the settings; 7 unless "LogLevel" says otherwise. No record is selected
// by it. Atomic, relaxed: published through g_logEnable like the mode.
extern std::atomic<int32_t> g_logLevel;
// Client end of the collector's pipe once connected, else null; closed (and nulled) only when the
// module is unloaded (LogOnProcessDetach). Atomic; stored under LogLock() before
// g_logConnectPending is cleared.
extern std::atomic<HANDLE> g_logPipe;
// The single connection attempt is still to be made; only ever cleared. Cleared under LogLock()
// with release order after g_logPipe and g_logEnable have their final values; the unlocked
// test acquires, so a thread that sees it cleared also sees those values.
extern std::atomic<bool> g_logConnectPending;

// Guards the connection attempt and nothing else (the innermost lock of the module). Built on
// first use (CBuiltOnce), so a record written during another file's static initialisation finds
// it ready.
CCritSec& LogLock();
