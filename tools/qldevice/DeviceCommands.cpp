#include "tools/qldevice/DeviceCommands.h"

#include "util/win/ComPtr.h"
#include "util/win/ConsoleText.h"
#include "tools/qldevice/DeviceState.h"
#include "ids/QLSilenceSourceGuids.h"
#include "devices/CaptureDeviceEntries.h"
#include "settings/DeviceEntryValues.h"

#include <dshow.h>
#include <objbase.h>

#include <string>
#include <vector>

namespace {

using qlsilence::DeviceEntry;

// Fixed when the tool is built: 32-bit and 64-bit COM registrations are separate on 64-bit
// Windows, so messages have to say which of them they mean.
constexpr wchar_t kSide[] =
#ifdef _WIN64
    L"64-bit";
#else
    L"32-bit";
#endif

int SystemFailed(std::FILE* err, const wchar_t* what, HRESULT hr) {
    PrintFormat(err, L"qldevice: %ls failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return kDeviceSystemFailed;
}

// The caller's ComPtr owns the mapper and releases it on return. This fails if COM has not been
// initialised on the thread.
HRESULT CreateMapper(ComPtr<IFilterMapper2>* mapper) {
    return ::CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, mapper->PutVoid());
}

// The device entries of that name that create our class: normally none or one.
HRESULT FindOurDevices(const std::wstring& name, std::vector<CaptureDevice>* ours) {
    std::vector<CaptureDevice> named;
    if (HRESULT hr = FindCaptureDevices(name.c_str(), &named); FAILED(hr)) return hr;
    ours->clear();
    for (CaptureDevice& device : named) {
        if (device.clsid && *device.clsid == CLSID_QLSilenceSource) {
            // Moving is fine because named is discarded when the function returns.
            ours->push_back(std::move(device));
        }
    }
    return S_OK;
}

// A device that names our class must never be written while COM cannot create that class.
int RefuseUnlessServerRegistered(const ComServerState& server, std::FILE* err) {
    if (!server.registered) {
        PrintFormat(err,
                    L"qldevice: QLSilenceSource.dll is not registered as a %ls COM server (no "
                    L"%ls); register it first, from an elevated prompt: run install.cmd, or "
                    L"install the MSI package\n",
                    kSide, ComServerKeyText().c_str());
        return kDeviceServerNotRegistered;
    }
    if (!server.moduleExists) {
        PrintFormat(err,
                    L"qldevice: the registered COM server %ls does not exist; register "
                    L"QLSilenceSource.dll again: run install.cmd from its folder, or repair the "
                    L"MSI package\n",
                    server.modulePath.c_str());
        return kDeviceServerNotRegistered;
    }
    return kDeviceOk;
}

int Install(const ParsedDeviceCommand& command, std::FILE* out, std::FILE* err) {
    const ComServerState server = ReadComServerState();
    if (int refused = RefuseUnlessServerRegistered(server, err); refused != kDeviceOk) {
        return refused;
    }
    ComPtr<IFilterMapper2> mapper;
    if (HRESULT hr = CreateMapper(&mapper); FAILED(hr)) {
        return SystemFailed(err, L"creating the filter mapper", hr);
    }
    DeviceEntry entry;
    entry.name = command.name;
    entry.values = EntryValuesOf(command.settings);
    const HRESULT hr = qlsilence::InstallCaptureDevice(mapper.Get(), entry);
    if (hr == qlsilence::kEntryOfAnotherFilter) {
        PrintFormat(err,
                    L"qldevice: \"%ls\" is already a %ls audio capture device of another filter "
                    L"(its entry does not create the QL Silence Filter); it was left as it was: "
                    L"choose another name with --name\n",
                    entry.name.c_str(), kSide);
        return kDeviceOtherFilters;
    }
    if (FAILED(hr)) {
        return SystemFailed(err, L"writing the capture device entry (is this an elevated prompt?)",
                            hr);
    }
    PrintFormat(out, L"qldevice: installed \"%ls\" as a %ls audio capture device, served by %ls\n",
                entry.name.c_str(), kSide, server.modulePath.c_str());
    if (!entry.values.empty()) {
        PrintFormat(out, L"qldevice: its %ls\n",
                    EntryValuesSentence(entry.values, UnsetValues::RowsDefault).c_str());
    }
    return kDeviceOk;
}

int Remove(const ParsedDeviceCommand& command, std::FILE* out, std::FILE* err) {
    const std::vector<DeviceEntry> before =
        command.all ? qlsilence::ListCaptureDevices() : std::vector<DeviceEntry>{};
    const HRESULT hr = command.all ? qlsilence::RemoveAllCaptureDevices()
                                   : qlsilence::RemoveCaptureDevice(command.name.c_str());
    if (hr == qlsilence::kEntryOfAnotherFilter) {
        PrintFormat(err,
                    L"qldevice: \"%ls\" is a %ls audio capture device of another filter, not of "
                    L"the QL Silence Filter; it was left as it was\n",
                    command.name.c_str(), kSide);
        return kDeviceOtherFilters;
    }
    if (FAILED(hr)) {
        return SystemFailed(err, L"removing the capture device entry (is this an elevated prompt?)",
                            hr);
    }
    if (hr == S_FALSE && command.all) {
        PrintFormat(out, L"qldevice: no %ls audio capture device to remove\n", kSide);
    } else if (hr == S_FALSE) {
        PrintFormat(out,
                    L"qldevice: \"%ls\" was not installed as a %ls audio capture device; "
                    L"nothing to remove\n",
                    command.name.c_str(), kSide);
    } else if (command.all) {
        for (const DeviceEntry& entry : before) {
            PrintFormat(out, L"qldevice: removed the %ls audio capture device \"%ls\"\n", kSide,
                        entry.name.c_str());
        }
    } else {
        PrintFormat(out, L"qldevice: removed the %ls audio capture device \"%ls\"\n", kSide,
                    command.name.c_str());
    }
    return kDeviceOk;
}

// Every entry of ours with its settings, and the moniker hosts bind.
int List(std::FILE* out, std::FILE* err) {
    const std::vector<DeviceEntry> entries = qlsilence::ListCaptureDevices();
    if (entries.empty()) {
        PrintFormat(out, L"no %ls audio capture device of the QL Silence Filter\n", kSide);
        return kDeviceOk;
    }
    for (const DeviceEntry& entry : entries) {
        if (&entry != &entries.front()) PrintText(out, L"\n");  // a blank line between entries
        std::vector<CaptureDevice> listed;
        if (HRESULT hr = FindOurDevices(entry.name, &listed); FAILED(hr)) {
            return SystemFailed(err, L"listing the audio capture devices", hr);
        }
        PrintFormat(out, L"%-15ls %ls\n", L"device:", entry.name.c_str());
        PrintFormat(out, L"%-15ls %ls\n", L"moniker:",
                    listed.empty() ? L"(not listed by the device enumerator)"
                                   : listed.front().displayName.c_str());
        for (const EntryValueRow& row : EntryValueRows()) {
            PrintFormat(out, L"%-15ls %ls\n", row.listKey,
                        ListedEntryValue(entry.values, row).c_str());
        }
    }
    return kDeviceOk;
}

void PrintServer(std::FILE* out, const ComServerState& server) {
    if (!server.registered) {
        PrintFormat(out, L"%-15ls not registered (no %ls)\n", L"COM server:",
                    ComServerKeyText().c_str());
    } else if (!server.moduleExists) {
        PrintFormat(out, L"%-15ls registered, but its file is missing: %ls\n", L"COM server:",
                    server.modulePath.c_str());
    } else {
        PrintFormat(out, L"%-15ls registered: %ls\n", L"COM server:", server.modulePath.c_str());
    }
}

// True when the device entry is in order: none, or one whose server is there.
bool PrintDevice(std::FILE* out, const std::vector<CaptureDevice>& ours,
                 const ComServerState& server) {
    if (ours.empty()) {
        PrintFormat(out, L"%-15ls not installed\n", L"capture device:");
        return true;
    }
    PrintFormat(out, L"%-15ls installed: %ls (%ls)\n", L"capture device:",
                ours.front().friendlyName.c_str(), ours.front().displayName.c_str());
    if (!server.registered || !server.moduleExists) {
        PrintFormat(out,
                    L"%-15ls the device names a COM server that is not there: hosts cannot open "
                    L"it (run install.cmd or repair the MSI package, or qldevice remove)\n",
                    L"warning:");
        return false;
    }
    return true;
}

// The entries there are when the one asked about is not: a user who made only named ones learns
// their names.
void PrintOtherEntries(std::FILE* out, const std::wstring& asked) {
    std::wstring names;
    for (const DeviceEntry& entry : qlsilence::ListCaptureDevices()) {
        if (entry.name == asked) continue;
        names += (names.empty() ? L"\"" : L", \"") + entry.name + L"\"";
    }
    if (names.empty()) return;
    PrintFormat(out, L"%-15ls %ls (qldevice status --name NAME for one of them)\n",
                L"other entries:", names.c_str());
}

int Status(const ParsedDeviceCommand& command, std::FILE* out, std::FILE* err) {
    const ComServerState server = ReadComServerState();
    std::vector<CaptureDevice> ours;
    if (HRESULT hr = FindOurDevices(command.name, &ours); FAILED(hr)) {
        return SystemFailed(err, L"listing the audio capture devices", hr);
    }
    PrintFormat(out, L"%-15ls %ls (the registrations this qldevice reads and writes)\n", L"side:",
                kSide);
    PrintServer(out, server);
    const bool inOrder = PrintDevice(out, ours, server);
    if (ours.empty()) PrintOtherEntries(out, command.name);
    return inOrder ? kDeviceOk : kDeviceServerMissing;
}

}  // namespace

int RunDeviceCommand(const ParsedDeviceCommand& command, std::FILE* out, std::FILE* err) {
    switch (command.command) {
        case DeviceCommand::Install:
            return Install(command, out, err);
        case DeviceCommand::Remove:
            return Remove(command, out, err);
        case DeviceCommand::Status:
            return Status(command, out, err);
        case DeviceCommand::List:
            return List(out, err);
        case DeviceCommand::Help:
            PrintFormat(out, L"%ls", DeviceUsage());
            return kDeviceOk;
    }
    return kDeviceUsage;
}
