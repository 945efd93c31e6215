/*
 * Runs regsvr32 and qldevice on a chosen pair of built binaries, and reads back the audio capture
 * devices through the system device enumerator. Both runners take their paths from a Side, while
 * listing turns each moniker into a ListedDevice through its property bag and then filters.
 * Listing needs COM initialised on the calling thread: without it the enumerator can't be created,
 * and the result is an empty list, just as when no device matches.
 */
#include "tests/device/DeviceTestSupport.h"

#include <oleauto.h>

#include <iterator>

namespace devicetest {

namespace {

using qltest::BuiltFile;

// A property that is missing, unreadable or not a string comes back as empty text, so callers
// can't tell these apart.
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
    // GetDisplayName allocates the text with the COM task allocator and the caller owns it, hence
    // the copy and then the free.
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
    // Only the program's path is quoted here; a device name with spaces must arrive already quoted
    // inside the arguments.
    return qltest::RunCapturingOutput(L"\"" + side.qldevice + L"\" " + arguments);
}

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
        // An exact text comparison, so letter case and braces must match what StringFromGUID2
        // writes.
        const bool ours = device.clsid == ClsidText();
        // A given name matches on the friendly name alone, whatever class the device creates; the
        // class counts only when the name is empty.
        if (name.empty() ? ours : device.friendlyName == name) found.push_back(std::move(device));
    }
    return found;
}

}  // namespace devicetest
