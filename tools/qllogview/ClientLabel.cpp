/*
 * Finds out which process is at the other end of a connected pipe and formats that as a prefix for
 * its log records. The process id comes from the pipe; a handle opened from the id then gives the
 * bitness and the program's file name. Each step may fail without stopping the collector: what was
 * learnt so far is kept, and the label leaves out the rest.
 */
#include "tools/qllogview/ClientLabel.h"

#include "util/win/UniqueHandle.h"

namespace {

// Returns string literals, so ClientFacts can keep the bare pointer without owning it.
const wchar_t* MachineText(USHORT machine) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_I386:
            return L"x86";
        case IMAGE_FILE_MACHINE_AMD64:
            return L"x64";
        case IMAGE_FILE_MACHINE_ARM64:
            return L"arm64";
        case IMAGE_FILE_MACHINE_ARMNT:
            return L"arm";
        default:
            return nullptr;
    }
}

using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);

// IsWow64Process2 exists from Windows 10 version 1511 on: looked up at run time, so that the
// collector still starts on older systems and falls back to IsWow64Process there.
IsWow64Process2Function FindIsWow64Process2() {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return nullptr;
    return reinterpret_cast<IsWow64Process2Function>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process2")));
}

const wchar_t* BitnessOf(HANDLE process) {
    if (const IsWow64Process2Function isWow64Process2 = FindIsWow64Process2()) {
        USHORT processMachine = 0, nativeMachine = 0;
        // A failed call falls through to the older query below instead of giving up.
        if (isWow64Process2(process, &processMachine, &nativeMachine)) {
            return BitnessOfMachines(processMachine, nativeMachine);
        }
    }
    BOOL clientWow64 = FALSE, selfWow64 = FALSE;
    if (!::IsWow64Process(process, &clientWow64) ||
        !::IsWow64Process(::GetCurrentProcess(), &selfWow64)) {
        return nullptr;
    }
    // The collector's own width is fixed when it is built, hence sizeof(void*). A 32-bit collector
    // on 64-bit Windows passes false and true here, so a client that is not under WOW64 is
    // labelled x64.
    return BitnessOfWow64(clientWow64 != FALSE, sizeof(void*) == 8, selfWow64 != FALSE);
}

std::wstring ProgramOf(HANDLE process) {
    // The buffer grows fourfold on each retry, from 260 to 1040, 4160 and 16640 characters. An
    // error other than a short buffer ends the attempts and leaves the program unknown.
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
            // On success, size has become the path's length without its terminator, so this trims
            // the unused tail.
            path.resize(size);
            const size_t slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? path : path.substr(slash + 1);
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        path.resize(path.size() * 4);
    }
    return {};
}

}  // namespace

const wchar_t* BitnessOfMachines(USHORT processMachine, USHORT nativeMachine) {
    // For a 32-bit x86 program on x64 Windows the process machine is I386, giving x86; a native
    // one reports UNKNOWN, and the system's AMD64 gives x64.
    return MachineText(processMachine == IMAGE_FILE_MACHINE_UNKNOWN ? nativeMachine
                                                                    : processMachine);
}

const wchar_t* BitnessOfWow64(bool clientWow64, bool collector64Bit, bool collectorWow64) {
    if (clientWow64) return L"x86";
    // A native client has the system's bitness: 64-bit when the collector is, or runs under WOW64.
    return collector64Bit || collectorWow64 ? L"x64" : L"x86";
}

std::wstring ClientLabel(const ClientFacts& facts) {
    if (!facts.processId) return L"[unknown process] ";
    std::wstring label = L"[" + std::to_wstring(*facts.processId);
    if (facts.bitness) label += std::wstring(L" ") + facts.bitness;
    if (!facts.program.empty()) label += L" " + facts.program;
    return label + L"] ";
}

ClientFacts LearnClient(HANDLE instance) {
    ClientFacts facts;
    ULONG processId = 0;
    if (!::GetNamedPipeClientProcessId(instance, &processId)) return facts;
    facts.processId = processId;
    // The limited query right is enough for both the bitness and the image name, and is granted
    // for more processes than full query access.
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    // The id is already stored, so the label is still "[1234] ".
    if (!process) return facts;  // gone already, or another user's elevated process
    facts.bitness = BitnessOf(process.Get());
    facts.program = ProgramOf(process.Get());
    return facts;
}
