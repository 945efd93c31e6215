/*
 * Counts a process's threads and handles by going through system-wide lists and keeping the
 * entries with its identifier. Read takes the threads first and the handles after, so the two
 * numbers are not from one instant. SettledCounters repeats Read on the calling process, for
 * comparing with a reading taken earlier.
 */
#include "tests/common/ProcessCounters.h"

#include "util/win/UniqueHandle.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <vector>

namespace {

long CountThreads(DWORD processId) {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return -1;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    long count = 0;
    for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more;
         more = ::Thread32Next(snapshot.Get(), &entry)) {
        // The thread snapshot covers the whole system whatever process it is asked for, so the
        // owner has to be checked here.
        if (entry.th32OwnerProcessID == processId) ++count;
    }
    return count;
}

// SystemExtendedHandleInformation: every open handle of every process, with a full-width
// process identifier.
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// Order and widths must match what the system writes, or the walk goes out of step. The
// pointer-sized fields follow the bitness: an entry takes 40 bytes in a 64-bit build and 28 in a
// 32-bit one.
struct HandleEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
};

struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    // Declared with one element, but the system writes `count` of them one after another into the
    // buffer.
    HandleEntry entries[1];
};

using QuerySystemInformation = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);

long CountHandles(DWORD processId) {
    const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status = query(kSystemExtendedHandleInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &needed);
        if (status == kInfoLengthMismatch) {
            // The table can grow between two calls, hence the spare 4096 bytes; doubling ensures
            // progress even if `needed` is small. With 65536 bytes and 200000 needed, the next
            // size is 204096.
            buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        if (status != 0) return -1;
        break;
    }
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    long count = 0;
    for (ULONG_PTR i = 0; i < table->count; ++i) {
        if (table->entries[i].processId == processId) ++count;
    }
    return count;
}

}  // namespace

ProcessCounters ProcessCounters::Read(DWORD processId) {
    ProcessCounters counters;
    counters.threads = CountThreads(processId);
    counters.handles = CountHandles(processId);
    return counters;
}

std::ostream& operator<<(std::ostream& out, const ProcessCounters& counters) {
    return out << counters.threads << " threads, " << counters.handles << " handles";
}

ProcessCounters SettledCounters(const ProcessCounters& expected, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        const ProcessCounters now = ProcessCounters::Read();
        // The reading is compared before the deadline is checked, so at least one is always made;
        // on timeout the caller gets the one that differs.
        if (now == expected || ::GetTickCount64() > deadline) return now;
        ::Sleep(10);
    }
}
