// The log's client end of the collector's pipe "\\.\pipe\TVRA_Qelo_IP1": the single connection
// attempt (run under LogLock() by the first record), the bounded record write (any logging
// thread, no lock) and the client's own messages to the debugger output.
#pragma once

#include <windows.h>

#include "util/win/CritSec.h"
#include "log/Log.h"
#include "log/LogContract.h"
#include "log/LogState.h"

// Opens the pipe; the outcome is g_logPipe. Without a collector (no pipe at all) it gives up after
// the one open, so that a host pays nothing for a log switched on with no collector running.
// While the collector has every instance taken it waits for a free one (WaitNamedPipeW) and opens
// again, its waits adding up to kConnectBudgetMs (1 s) at most. The attempt is made once per
// module load, at the first record, and the caller (with every other thread that logs meanwhile)
// waits for it.
void GetClientPipe() REQUIRES(LogLock());

// As long as a record may wait for room in the pipe. Forty hosts started at once on two busy
// cores are all connected within about 300 ms.
inline constexpr ULONGLONG kConnectBudgetMs = 1000;

// What the connection attempt does after a failed open.
struct ConnectRetry {
    enum Action { GiveUp, WaitForInstance };
    Action action;
    DWORD waitMs;  // the longest wait for a free instance
};

// After an open that failed with `error`, `elapsedMs` after the first open.
ConnectRetry NextConnectRetry(DWORD error, ULONGLONG elapsedMs);

// Writes one record. The write never holds its caller for long: it waits for room only while the
// collector keeps reading (a second at most), else it is cancelled and the record dropped.
// Failures are not reported.
void LogPipeWrite(HANDLE pipe, const char* record, DWORD length);

// printf-style text straight to the debugger output while logging is on; the only heap user.
void LogDebugPrint(const char* format, ...) QL_LOG_PRINTF(1, 2);
