// What a log call costs with logging off, and what a record written to a collector's pipe costs.
// The log reads its settings once per process, so each figure comes from a child process of its
// own: the parent sets the registry for it (and puts it back), and for the "on" figure serves the
// collector's pipe on threads of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

struct LogCosts {
    std::optional<double> offNs;  // one log call, logging off
    std::optional<double> onNs;   // one record written to the collector's pipe
    // One plain synchronous WriteFile of the same record's bytes on the same pipe, in the same
    // child process.
    std::optional<double> plainWriteNs;
    // The first record with logging on and no collector: the connection attempt's wait.
    std::optional<double> firstRecordNoCollectorMs;
    double emptyCallNs = 0;  // an empty out-of-line call, for scale
    size_t recordsSent = 0, recordsReceived = 0;
    std::wstring note;  // why a figure is missing
};

LogCosts MeasureLogCosts();

// The child's side: "log-off", "log-on" or "log-absent". Prints "ns <per call> records <count>",
// then for "log-on" "write <ns per plain write>" and for "log-absent" "first-ms <ms>"; the exit
// code is 0 when the mode was known.
int RunLogChild(const wchar_t* mode);
