// Helpers for the capture device tests: where the built DLL and qldevice are, running them as
// their own processes with the output caught, and the audio capture devices as a recording
// program lists them. Each test runs in its own process on one thread, with COM initialised.
#pragma once

#include "tests/common/ChildProgram.h"
#include "util/win/ComPtr.h"
#include "ids/QLSilenceSourceGuids.h"

#include <windows.h>
#include <dshow.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devicetest {

inline constexpr wchar_t kDeviceName[] = L"QL Silence Filter";
// What a host may know of the filter, nothing more: its class identifier (CLSID_QLSilenceSource,
// the shared ids) as text, "{19E8E555-...}", and the key registration gives it, "CLSID\{...}".
std::wstring ClsidText();
std::wstring ClassKey();

std::wstring SilenceDllPath();

// One bitness's DLL and qldevice; the bitness picks its regsvr32.
struct Side {
    qltest::Bitness bitness;
    std::wstring dll, qldevice;
};
// This build's own.
Side OwnSide();
#ifdef QL_X86_DLL_RELATIVE_PATH
// The 32-bit build's, beside a 64-bit build given one.
Side X86Side();
#endif

using ProgramRun = qltest::ChildRun;

// regsvr32 with the switches (L"/s" or L"/u /s") on the side's DLL (this build's by default).
std::optional<DWORD> RunRegsvr32(const std::wstring& switches, const Side& side = OwnSide());
ProgramRun RunQlDevice(const std::wstring& arguments, const Side& side = OwnSide());

struct ListedDevice {
    std::wstring friendlyName;
    std::wstring displayName;
    std::wstring clsid;  // the CLSID property's text
    ComPtr<IMoniker> moniker;
};

// The audio capture devices named `name`, as the system device enumerator lists them; with an
// empty name, every one that creates the filter's class.
std::vector<ListedDevice> ListSilenceDevices(const std::wstring& name = kDeviceName);

// The audio capture category's entry key of that name, below HKEY_CLASSES_ROOT.
std::wstring EntryKey(const std::wstring& name);

// Every value of a key below HKEY_CLASSES_ROOT by name, with its type and bytes; nothing when the
// key is not there. Two reads compare equal when the key holds the same values.
using KeyValues = std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>;
std::optional<KeyValues> ReadKeyValues(const std::wstring& path);

bool ClassesKeyExists(const std::wstring& path);

}  // namespace devicetest
