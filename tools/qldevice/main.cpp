// qldevice: adds the registered QL Silence Filter to the audio capture devices, takes it out
// again, or says what is registered. See DeviceUsage() for the command line and the exit codes.
#include "util/win/ComInit.h"
#include "util/win/ConsoleText.h"
#include "tools/qldevice/DeviceCommands.h"
#include "tools/qldevice/DeviceOptions.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    const ParsedDeviceCommand parsed = ParseDeviceCommand(argc, argv);
    if (!parsed.error.empty()) {
        PrintText(stderr, L"qldevice: " + parsed.error + L"\n" + DeviceUsageLine(parsed));
        return kDeviceUsage;
    }
    // A registration tool's apartment, as regsvr32 gives DllRegisterServer.
    ComInit com(COINIT_APARTMENTTHREADED);
    if (FAILED(com.Result())) {
        PrintFormat(stderr, L"qldevice: CoInitializeEx failed (0x%08lX)\n",
                    static_cast<unsigned long>(com.Result()));
        return kDeviceSystemFailed;
    }
    const int code = RunDeviceCommand(parsed, stdout, stderr);
    std::fflush(stdout);
    return code;
}
