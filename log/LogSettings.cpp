#include "log/LogSettings.h"

#include "log/LogContract.h"
#include "log/LogState.h"
#include "zep/ZepRegKey.h"

namespace {

// Each value has its own open and close of the key: no key stays open between reads. The key is
// read in the 64-bit view in either bitness, so one setting switches 32- and 64-bit modules on.
int32_t ReadSetting(zep::RegKey& key, const wchar_t* name, int32_t fallback) {
    if (key.Open(HKEY_LOCAL_MACHINE, kLogSettingsKey, false, KEY_READ | KEY_WOW64_64KEY) !=
        ERROR_SUCCESS) {
        return fallback;
    }
    DWORD value = 0;  // a value shorter than 4 bytes reads zero-extended
    const LONG result = key.QueryValue(name, value);
    key.Close();
    return result == ERROR_SUCCESS ? static_cast<int32_t>(value) : fallback;
}

// Only an unread state takes the value: a thread that read the settings late must not switch
// back on a log that another thread's failed connection attempt has already switched off.
// Release: a thread that sees the log on sees the mode and level stored before.
void StoreEnable(int32_t value) {
    int32_t expected = g_logEnable.load(std::memory_order_relaxed);
    while (expected < 0 &&
           !g_logEnable.compare_exchange_weak(expected, value, std::memory_order_release,
                                              std::memory_order_relaxed)) {}
}

}  // namespace

void LogReadSettings(int32_t forceOn) {
    zep::RegKey key;
    const int32_t enable = forceOn ? 1 : ReadSetting(key, L"LogEnable", 0);
    if (enable != 0) {
        // Before "on" is published: another thread's first record may route by them at once.
        g_logLevel.store(ReadSetting(key, L"LogLevel", 7), std::memory_order_relaxed);
        g_logDebugOutput.store(ReadSetting(key, L"LogOutputDebugString", 0),
                               std::memory_order_relaxed);
    }
    StoreEnable(enable);
}
