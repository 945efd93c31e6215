// qldevice's commands. Each prints what it did (or why it refused) and returns the
// tool's exit code (DeviceOptions.h). Called on the main thread, with COM initialised.
#pragma once

#include "tools/qldevice/DeviceOptions.h"

#include <cstdio>

int RunDeviceCommand(const ParsedDeviceCommand& command, std::FILE* out, std::FILE* err);
