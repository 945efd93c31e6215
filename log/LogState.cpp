#include "log/LogState.h"

#include "util/win/BuiltOnce.h"
#include "util/win/CritSec.h"

std::atomic<int32_t> g_logEnable{-1};
std::atomic<int32_t> g_logDebugOutput{0};
std::atomic<int32_t> g_logLevel{7};
std::atomic<HANDLE> g_logPipe{nullptr};
std::atomic<bool> g_logConnectPending{true};

namespace {
constinit CBuiltOnce<CCritSec> g_logLock;
}  // namespace

CCritSec& LogLock() {
    return g_logLock.Get();
}
