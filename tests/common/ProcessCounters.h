// What a leak would leave behind in a process (this one unless told otherwise), read from the
// system rather than from the code under test: its thread count (a Toolhelp snapshot) and its
// handle count (the system's handle table; GetProcessHandleCount answers 0 under Wine). Called
// from the test thread.
#pragma once

#include <windows.h>

#include <ostream>

struct ProcessCounters {
    long threads = -1;  // -1: could not be read
    long handles = -1;

    static ProcessCounters Read(DWORD processId = ::GetCurrentProcessId());
    bool operator==(const ProcessCounters&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ProcessCounters& counters);

// Reads the counters until they equal `expected` or timeoutMs has passed, and returns the last
// reading. Threads that have just been told to end may take a moment to leave the snapshot.
ProcessCounters SettledCounters(const ProcessCounters& expected, DWORD timeoutMs = 5000);
