// The log switched on in the registry for the processes that load it from now on (the pipe only),
// and switched off again when the object goes. The 64-bit view, where the log reads its settings
// in either bitness. Cases that use it hold the prefix's log settings.
#pragma once

#include "log/LogContract.h"

#include <windows.h>

class LoggingSwitchedOn {
public:
    LoggingSwitchedOn() {
        Remove();  // a key left over by an interrupted run
        HKEY key = nullptr;
        m_ok = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLogSettingsKey, 0, nullptr, 0,
                                 KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                                 nullptr) == ERROR_SUCCESS;
        if (!m_ok) return;
        const DWORD on = 1;
        m_ok = ::RegSetValueExW(key, L"LogEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on),
                                sizeof(on)) == ERROR_SUCCESS;
        ::RegCloseKey(key);
    }
    ~LoggingSwitchedOn() { Remove(); }
    LoggingSwitchedOn(const LoggingSwitchedOn&) = delete;
    LoggingSwitchedOn& operator=(const LoggingSwitchedOn&) = delete;

    bool Ok() const { return m_ok; }

private:
    static void Remove() {
        ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kLogSettingsKey, KEY_WOW64_64KEY, 0);
        // Refused while it holds anything else.
        ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kLogSettingsMakerKey, KEY_WOW64_64KEY, 0);
    }
    bool m_ok = false;
};
