/*
 * Defines the log's shared atomics, constant-initialised so that records from static constructors
 * find valid values.
 */
#include "log/LogState.h"

#include "util/win/CritSec.h"

std::atomic<int32_t> g_logEnable{-1};
std::atomic<int32_t> g_logDebugOutput{0};
std::atomic<int32_t> g_logLevel{7};
std::atomic<HANDLE> g_logPipe{nullptr};
std::atomic<bool> g_logConnectPending{true};

CCritSec& LogLock() {
    static CCritSec lock;
    return lock;
}
