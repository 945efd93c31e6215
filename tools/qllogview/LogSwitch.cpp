#include "tools/qllogview/LogSwitch.h"

#include <utility>

#include "log/LogContract.h"
#include "util/win/RegistryText.h"
#include "util/win/UniqueRegKey.h"

namespace {

constexpr const wchar_t* kLogValues[] = {L"LogEnable", L"LogOutputDebugString", L"LogLevel"};

LONG SetDword(HKEY key, const wchar_t* name, DWORD value) {
    return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof(value));
}

// Deletes root\path (64-bit view) when it holds no value and no subkey. A key that is missing,
// or holds something, is left: ERROR_SUCCESS either way.
LONG DeleteIfEmpty(const wchar_t* path) {
    UniqueRegKey key;
    LONG result =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, key.Put());
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) return result;
    DWORD subkeys = 0, values = 0;
    result = ::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                &values, nullptr, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS || subkeys != 0 || values != 0) return result;
    result = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY, 0);
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

std::wstring DwordText(const std::optional<DWORD>& value) {
    return value ? std::to_wstring(*value) : std::wstring(L"not set");
}

// Where the records go, for a log that is on.
std::wstring DestinationText(const std::optional<DWORD>& debugOutput) {
    const DWORD mode = debugOutput.value_or(0);
    const std::wstring where = mode == 1   ? L"the debugger output only, not qllogview"
                               : mode == 2 ? L"qllogview and the debugger output"
                                           : L"qllogview";
    return L"records go to " + where + L" (LogOutputDebugString " + DwordText(debugOutput) + L")";
}

}  // namespace

LogSwitchState ReadLogSwitch(REGSAM view) {
    LogSwitchState state;
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLogSettingsKey, 0, KEY_QUERY_VALUE | view,
                        key.Put()) != ERROR_SUCCESS) {
        return state;
    }
    state.keyExists = true;
    state.enable = ReadRegistryDword(key.Get(), nullptr, L"LogEnable");
    state.debugOutput = ReadRegistryDword(key.Get(), nullptr, L"LogOutputDebugString");
    state.level = ReadRegistryDword(key.Get(), nullptr, L"LogLevel");
    return state;
}

bool HasSeparate32BitView() {
#ifdef _WIN64
    return true;
#else
    BOOL wow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
#endif
}

DWORD DebugOutputWhenOn(std::optional<DWORD> current) {
    if (current && (*current == 0 || *current == 2)) return *current;
    return 0;
}

LONG SwitchLogOn() {
    UniqueRegKey key;
    LONG result = ::RegCreateKeyExW(
        HKEY_LOCAL_MACHINE, kLogSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.Put(), nullptr);
    if (result != ERROR_SUCCESS) return result;
    const DWORD debugOutput =
        DebugOutputWhenOn(ReadRegistryDword(key.Get(), nullptr, L"LogOutputDebugString"));
    result = SetDword(key.Get(), L"LogOutputDebugString", debugOutput);
    if (result != ERROR_SUCCESS) return result;
    return SetDword(key.Get(), L"LogEnable", 1);
}

LONG SwitchLogOff() {
    {
        UniqueRegKey key;
        const LONG result = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLogSettingsKey, 0,
                                            KEY_SET_VALUE | KEY_WOW64_64KEY, key.Put());
        if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // off already
        if (result != ERROR_SUCCESS) return result;
        // LogEnable first: once it is gone the log is off, whatever else fails.
        for (const wchar_t* name : kLogValues) {
            const LONG deleted = ::RegDeleteValueW(key.Get(), name);
            if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return deleted;
        }
    }
    // The settings key may hold other programs' settings, and the maker's key their keys: each
    // goes only when nothing is left in it.
    if (const LONG result = DeleteIfEmpty(kLogSettingsKey); result != ERROR_SUCCESS) {
        return result;
    }
    return DeleteIfEmpty(kLogSettingsMakerKey);
}

std::wstring LogKeyText(REGSAM view) {
    if (view & KEY_WOW64_32KEY) {
        return std::wstring(L"HKEY_LOCAL_MACHINE\\Software\\WOW6432Node") +
               (kLogSettingsKey + std::size(L"Software") - 1);
    }
    return std::wstring(L"HKEY_LOCAL_MACHINE\\") + kLogSettingsKey;
}

std::wstring LogStatusText(const LogSwitchState& read, const std::optional<LogSwitchState>& wow) {
    std::wstring text = L"log:           ";
    if (read.On()) {
        text += L"on (LogEnable " + DwordText(read.enable) + L"); " +
                DestinationText(read.debugOutput) + L"\n";
    } else {
        text += L"off (LogEnable " + DwordText(read.enable) + L")\n";
    }
    text += L"key:           " + LogKeyText(KEY_WOW64_64KEY) +
            (read.keyExists ? L"" : L" (not there)") + L", read by 64-bit and 32-bit hosts alike\n";
    text += L"takes effect:  when a program next loads the filter; start qllogview before it\n";
    if (wow && (wow->enable || wow->debugOutput)) {
        text += L"note:          " + LogKeyText(KEY_WOW64_32KEY) + L" has LogEnable " +
                DwordText(wow->enable) + L" and LogOutputDebugString " +
                DwordText(wow->debugOutput) + L"; no host reads that key\n";
    }
    return text;
}

std::wstring OffNote(const LogSwitchState& read) {
    if (!read.On()) {
        return L"qllogview: the log is switched off, so no program writes to it; \"qllogview "
               L"--log on\" (as administrator) switches it on.\n";
    }
    if (!read.ReachesCollector()) {
        return L"qllogview: the log writes to the debugger output only (LogOutputDebugString 1), "
               L"not here; \"qllogview --log on\" (as administrator) sends it here.\n";
    }
    return {};
}

std::wstring SwitchFailureText(LONG error) {
    if (error == ERROR_ACCESS_DENIED) {
        return L"qllogview: access denied to " + LogKeyText(KEY_WOW64_64KEY) +
               L": switching the log needs an administrator; run it again from a command prompt "
               L"opened with \"Run as administrator\".\n";
    }
    return L"qllogview: cannot change " + LogKeyText(KEY_WOW64_64KEY) + L" (error " +
           std::to_wstring(error) + L").\n";
}
