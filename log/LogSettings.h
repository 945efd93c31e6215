// Reads the log's settings from HKEY_LOCAL_MACHINE\Software\Orvex Corporation\Orvex Qelo (the
// 64-bit registry view, in either bitness) into the process-wide state: the mode and level
// first, then "on" with release order. Called by the record writer on the thread of a record
// while the settings are unread; it takes no lock, and threads that call it together store the
// same values.
#pragma once

#include <cstdint>

// With forceOn non-zero, logging is switched on without reading "LogEnable".
void LogReadSettings(int32_t forceOn);
