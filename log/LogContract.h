// The names the log shares with everything outside the module: the pipe its records travel over,
// whose server end is the collector (qllogview), and the registry key, under HKEY_LOCAL_MACHINE
// in the 64-bit view, whose values switch it on. Tools, the benchmark and the tests use these.
#pragma once

#include <iterator>
#include <string_view>

inline constexpr wchar_t kLogPipeName[] = L"\\\\.\\pipe\\TVRA_Qelo_IP1";

inline constexpr wchar_t kLogSettingsKey[] = L"Software\\Orvex Corporation\\Orvex Qelo";
// The maker's key that holds it: whoever creates the settings key to switch the log on for a
// while removes this one too when it made it.
inline constexpr wchar_t kLogSettingsMakerKey[] = L"Software\\Orvex Corporation";
// The settings key's own name below the maker's key.
inline constexpr const wchar_t* kLogSettingsKeyName =
    kLogSettingsKey + std::size(kLogSettingsMakerKey);
static_assert(std::wstring_view(kLogSettingsKey).starts_with(kLogSettingsMakerKey) &&
              kLogSettingsKey[std::size(kLogSettingsMakerKey) - 1] == L'\\');
