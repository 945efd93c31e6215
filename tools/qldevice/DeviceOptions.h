// qldevice's command line: one command, install, remove or status. Parsed once on the main
// thread.
#pragma once

#include <string>

enum class DeviceCommand { Install, Remove, Status, Help };

// qldevice's exit codes, as its usage text and the README give them.
enum DeviceExitCode {
    kDeviceOk = 0,
    kDeviceUsage = 1,                // bad command line
    kDeviceServerNotRegistered = 2,  // install refused: the DLL is not registered as COM server
    kDeviceSystemFailed = 3,         // COM, the filter mapper or the device enumerator failed
    kDeviceServerMissing = 4,        // status: the device entry names a server that is not there
};

struct ParsedDeviceCommand {
    DeviceCommand command = DeviceCommand::Help;
    std::wstring error;  // empty when the command line was valid
};

ParsedDeviceCommand ParseDeviceCommand(int argc, const wchar_t* const* argv);
const wchar_t* DeviceUsage();
