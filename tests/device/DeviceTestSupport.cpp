/*
 * Runs regsvr32 and qldevice as child processes and reads back what they left in the registry. A
 * Side pairs a bitness with its DLL and tool, so the same two runners serve either one. The
 * results are read in two ways: through the system device enumerator, as a host would, and
 * straight from HKEY_CLASSES_ROOT. Both readers see the registry view of this process's own
 * bitness. The calling thread must have COM initialised before it lists devices, or the list comes
 * back empty.
 */
#include "tests/device/DeviceTestSupport.h"
#include "tests/common/CaptureCategory.h"
#include "util/win/MonikerNames.h"
#include "util/win/PropertyBagValues.h"

#include <oleauto.h>

#include <iterator>

namespace devicetest {

namespace {

using qltest::BuiltFile;

ListedDevice Describe(IMoniker* moniker) {
    ListedDevice device;
    device.moniker = ComPtr<IMoniker>(moniker);
    device.displayName = DisplayNameOf(moniker).value_or(L"");
    // A missing property becomes an empty string, so an entry with no CLSID value can still be
    // found by name but never counts as ours.
    if (const ComPtr<IPropertyBag> bag = PropertyBagOf(moniker)) {
        device.friendlyName = FriendlyNameOf(bag.Get()).value_or(L"");
        device.clsid = ReadBagString(bag.Get(), L"CLSID").value_or(L"");
    }
    return device;
}

}  // namespace

std::wstring ClsidText() {
    wchar_t text[64] = {};
    ::StringFromGUID2(CLSID_QLSilenceSource, text, static_cast<int>(std::size(text)));
    return text;
}

std::wstring ClassKey() {
    return L"CLSID\\" + ClsidText();
}

std::wstring SilenceDllPath() {
    return BuiltFile(QL_SILENCE_DLL_RELATIVE_PATH);
}

Side OwnSide() {
    return {qltest::kOwnBitness, SilenceDllPath(), BuiltFile(QL_DEVICE_TOOL_RELATIVE_PATH)};
}

#ifdef QL_X86_DLL_RELATIVE_PATH
Side X86Side() {
    return {qltest::Bitness::x86, BuiltFile(QL_X86_DLL_RELATIVE_PATH),
            BuiltFile(QL_X86_DEVICE_TOOL_RELATIVE_PATH)};
}
#endif

std::optional<DWORD> RunRegsvr32(const std::wstring& switches, const Side& side) {
    return qltest::RunRegsvr32(switches, side.dll, side.bitness);
}

ProgramRun RunQlDevice(const std::wstring& arguments, const Side& side) {
    return qltest::RunCapturingOutput(L"\"" + side.qldevice + L"\" " + arguments);
}

// An empty name selects by CLSID, whatever the entries are called. A given name selects by
// friendly name alone, so another filter's entry of that name is listed too.
std::vector<ListedDevice> ListSilenceDevices(const std::wstring& name) {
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
        const bool ours = device.clsid == ClsidText();
        if (name.empty() ? ours : device.friendlyName == name) found.push_back(std::move(device));
    }
    return found;
}

std::wstring EntryKey(const std::wstring& name) {
    return qltest::CaptureEntryKey(name);
}

// No value means the key could not be opened; a key without values gives an empty map. Subkeys are
// not read.
std::optional<KeyValues> ReadKeyValues(const std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    KeyValues values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];  // the registry's longest value name
        BYTE data[4096];      // more than any entry's value
        // Set afresh each turn, because RegEnumValueW overwrites both sizes with the lengths it
        // returned, and a longer value after a short one would then not fit.
        DWORD chars = static_cast<DWORD>(std::size(name)), bytes = sizeof(data), type = 0;
        if (::RegEnumValueW(key, i, name, &chars, nullptr, &type, data, &bytes) != ERROR_SUCCESS) {
            break;
        }
        // The returned name length leaves out the terminator, while the data keeps it as stored: a
        // REG_SZ "441" written with its terminator is 8 bytes.
        values[std::wstring(name, chars)] = {type, std::vector<BYTE>(data, data + bytes)};
    }
    ::RegCloseKey(key);
    return values;
}

bool ClassesKeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

}  // namespace devicetest
