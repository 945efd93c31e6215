// The log's client end of the collector's pipe "\\.\pipe\TVRA_Qelo_IP1": the single connection
// attempt (run under LogLock() by the first record), the bounded record write (any logging
// thread, no lock) and the client's own messages to the debugger output.
#pragma once

#include <windows.h>

#include "CritSec.h"
#include "Log.h"
#include "LogContract.h"
#include "LogState.h"

// Three attempts to open the pipe, 70 ms apart and then 140 ms; the outcome is g_logPipe.
void GetClientPipe() REQUIRES(LogLock());

// Writes one record. The write never holds its caller for long: it waits for room only while the
// collector keeps reading (a second at most), else it is cancelled and the record dropped.
// Failures are not reported.
void LogPipeWrite(HANDLE pipe, const char* record, DWORD length);

// printf-style text straight to the debugger output while logging is on; the only heap user.
void LogDebugPrint(const char* format, ...) QL_LOG_PRINTF(1, 2);
