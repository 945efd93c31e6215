#include "DeviceTestSupport.h"

#include "UniqueHandle.h"

#include <oleauto.h>

namespace devicetest {

namespace {

constexpr DWORD kProcessLimitMs = 60000;

std::wstring ExecutableDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\'));
}

// The build gives each file's place relative to this executable's directory.
std::wstring BuiltFile(const char* relative) {
    std::wstring joined = ExecutableDirectory() + L"\\";
    for (const char* c = relative; *c; ++c) joined += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(joined.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : joined;
}

std::wstring TempFilePath() {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"qldevice-out-" + std::to_wstring(::GetCurrentProcessId()) +
           L"-" + std::to_wstring(::GetTickCount64()) + L".tmp";
}

std::string ReadAll(HANDLE file) {
    std::string text;
    if (::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

// Runs the command line with standard output and error going to `output` (or nowhere); its
// exit code, or nothing after the time limit (the process is then ended).
std::optional<DWORD> RunWithOutput(std::wstring commandLine, HANDLE output) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = output ? STARTF_USESTDHANDLES : 0;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr, 0,
                          nullptr, nullptr, &startup, &info)) {
        return std::nullopt;
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    if (::WaitForSingleObject(process.Get(), kProcessLimitMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.Get(), 1);
        ::WaitForSingleObject(process.Get(), 5000);
        return std::nullopt;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.Get(), &code)) return std::nullopt;
    return code;
}

std::wstring ReadText(IPropertyBag* bag, const wchar_t* name) {
    VARIANT value;
    ::VariantInit(&value);
    std::wstring text;
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal) {
        text.assign(value.bstrVal, ::SysStringLen(value.bstrVal));
    }
    ::VariantClear(&value);
    return text;
}

ListedDevice Describe(IMoniker* moniker) {
    ListedDevice device;
    device.moniker = ComPtr<IMoniker>(moniker);
    wchar_t* displayName = nullptr;
    if (SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &displayName)) && displayName) {
        device.displayName = displayName;
        ::CoTaskMemFree(displayName);
    }
    ComPtr<IPropertyBag> bag;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) {
        device.friendlyName = ReadText(bag.Get(), L"FriendlyName");
        device.clsid = ReadText(bag.Get(), L"CLSID");
    }
    return device;
}

}  // namespace

std::wstring SilenceDllPath() {
    return BuiltFile(QL_SILENCE_DLL_RELATIVE_PATH);
}

Side OwnSide() {
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    return {SilenceDllPath(), BuiltFile(QL_DEVICE_TOOL_RELATIVE_PATH),
            std::wstring(system) + L"\\regsvr32.exe"};
}

#ifdef QL_X86_DLL_RELATIVE_PATH
Side X86Side() {
    wchar_t windows[MAX_PATH];
    ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return {BuiltFile(QL_X86_DLL_RELATIVE_PATH), BuiltFile(QL_X86_DEVICE_TOOL_RELATIVE_PATH),
            std::wstring(windows) + L"\\SysWOW64\\regsvr32.exe"};
}
#endif

std::optional<DWORD> RunRegsvr32(const std::wstring& switches, const Side& side) {
    return RunWithOutput(L"\"" + side.regsvr32 + L"\" " + switches + L" \"" + side.dll + L"\"",
                         nullptr);
}

ProgramRun RunQlDevice(const std::wstring& arguments, const Side& side) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    // The output goes through a file: no reader thread, and nothing can block the child.
    UniqueHandle output(::CreateFileW(
        TempFilePath().c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!output) return run;
    run.exitCode = RunWithOutput(L"\"" + side.qldevice + L"\" " + arguments, output.Get());
    run.output = ReadAll(output.Get());
    return run;
}

std::vector<ListedDevice> ListSilenceDevices() {
    std::vector<ListedDevice> found;
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICreateDevEnum, devices.PutVoid()))) {
        return found;
    }
    ComPtr<IEnumMoniker> monikers;
    // S_FALSE: no capture device at all, and no enumerator.
    if (devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, monikers.Put(), 0) != S_OK ||
        !monikers) {
        return found;
    }
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        ListedDevice device = Describe(moniker.Get());
        if (device.friendlyName == kDeviceName) found.push_back(std::move(device));
    }
    return found;
}

}  // namespace devicetest
