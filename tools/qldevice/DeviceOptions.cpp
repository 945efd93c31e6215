#include "DeviceOptions.h"

#include <string_view>

ParsedDeviceCommand ParseDeviceCommand(int argc, const wchar_t* const* argv) {
    ParsedDeviceCommand parsed;
    if (argc < 2) {
        parsed.error = L"no command given";
        return parsed;
    }
    if (argc > 2) {
        parsed.error = L"one command only, got \"" + std::wstring(argv[2]) + L"\" after it";
        return parsed;
    }
    const std::wstring_view arg = argv[1];
    if (arg == L"install") {
        parsed.command = DeviceCommand::Install;
    } else if (arg == L"remove") {
        parsed.command = DeviceCommand::Remove;
    } else if (arg == L"status") {
        parsed.command = DeviceCommand::Status;
    } else if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
        parsed.command = DeviceCommand::Help;
    } else {
        parsed.error = L"unknown command \"" + std::wstring(arg) + L"\"";
    }
    return parsed;
}

const wchar_t* DeviceUsage() {
    return L"usage: qldevice install | remove | status\n"
           L"\n"
           L"Lists the QL Silence Filter among the audio capture devices, so that programs which\n"
           L"record from a capture device can choose \"QL Silence Filter\", or takes it out "
           L"again.\n"
           L"install and remove change HKEY_CLASSES_ROOT: run them from an elevated prompt. Each\n"
           L"qldevice (64-bit or 32-bit) handles the registrations of its own bitness.\n"
           L"  install  add the device entry; QLSilenceSource.dll must be registered first\n"
           L"           (install.cmd or the MSI package registers it). Installing again rewrites\n"
           L"           the entry.\n"
           L"  remove   take the device entry out; succeeds when there is none.\n"
           L"           (uninstall.cmd and the MSI package's uninstall remove it too.)\n"
           L"  status   say whether the COM server and the device entry are registered\n"
           L"Exit codes: 0 done, 1 bad command line, 2 install refused: QLSilenceSource.dll is\n"
           L"not registered, 3 the system refused (COM, the filter mapper or the device\n"
           L"enumerator failed; the message gives the HRESULT), 4 status found a device entry\n"
           L"whose COM server is not registered or whose DLL is missing (hosts cannot open it).\n";
}
