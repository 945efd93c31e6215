// qldevice's command line: one command (install, remove, status, list) and its options. Parsed
// once on the main thread; every value qldevice would write is checked here, so that a device
// entry never carries a setting the filter cannot use.
#pragma once

#include "settings/SilenceSettings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

enum class DeviceCommand { Install, Remove, Status, List, Help };

// qldevice's exit codes, as its usage text and docs/using.md give them.
enum DeviceExitCode {
    kDeviceOk = 0,
    kDeviceUsage = 1,                // bad command line
    kDeviceServerNotRegistered = 2,  // install refused: the DLL is not registered as COM server
    kDeviceSystemFailed = 3,         // COM, the filter mapper or the device enumerator failed
    kDeviceServerMissing = 4,        // status: the device entry names a server that is not there
    kDeviceOtherFilters = 5,         // the entry of that name is another filter's: left as it was
};

struct ParsedDeviceCommand {
    DeviceCommand command = DeviceCommand::Help;
    std::wstring name;  // --name; the default entry's name when not given
    // install: the entry's settings, --format (an entry of the format table) and --frames
    SilenceSettings settings;
    bool all = false;    // remove --all
    std::wstring error;  // empty when the command line was valid
};

ParsedDeviceCommand ParseDeviceCommand(int argc, const wchar_t* const* argv);
// Empty when `name` may name a device entry: 1 to kMaxDeviceNameChars printable characters, no
// backslash (the entry is a registry key of that name), no space at either end; else why not.
inline constexpr size_t kMaxDeviceNameChars = 120;
std::wstring DeviceNameProblem(const std::wstring& name);
// The whole usage text, for --help.
const wchar_t* DeviceUsage();
// The one line of usage printed after a refused command line: the command's own, or every
// command's when the command itself was not understood.
std::wstring DeviceUsageLine(const ParsedDeviceCommand& parsed);
