// A program that ends as a faulty program would, for the checks of the test emulator
// (tests/check-wine-run.sh): it counts its runs in a file, prints a text, and then ends one way on
// its first run and another way on every later one.
//   ql_runner_probe COUNTER TEXT FIRST LATER [IGNORED...]
// COUNTER is a file that gets one byte per run; TEXT is printed on every run ("-" prints nothing);
// FIRST and LATER are each an exit code, "crash" (a fault on a broken stack) or "hang" (a wait
// that never ends). Arguments after
// them are ignored, so the probe can be given a test case's command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace {

// The number of this run, counting the one now: the counter file's size after one more byte.
long CountRun(const wchar_t* counter) {
    FILE* file = _wfopen(counter, L"ab");
    if (!file) return -1;
    std::fputc('x', file);
    // In append mode the position is only known once the byte is written out.
    std::fflush(file);
    std::fseek(file, 0, SEEK_END);
    const long runs = std::ftell(file);
    std::fclose(file);
    return runs;
}

// Ends the process with the stack pointer pointing nowhere, so no exception handler of the
// program can run: the fault a stack overflow that overwrote the return addresses ends in.
[[noreturn]] void CrashOnABrokenStack() {
#if defined(__i386__)
    __asm__ volatile("movl $16, %%esp\n\tpushl $0\n\tud2" ::: "memory");
#else
    __asm__ volatile("movq $16, %%rsp\n\tpushq $0\n\tud2" ::: "memory");
#endif
    __builtin_unreachable();
}

[[noreturn]] void End(const wchar_t* how) {
    std::fflush(stdout);
    if (std::wcscmp(how, L"crash") == 0) CrashOnABrokenStack();
    if (std::wcscmp(how, L"hang") == 0) ::Sleep(INFINITE);
    ExitProcess(static_cast<UINT>(std::wcstoul(how, nullptr, 0)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        std::fputws(L"usage: ql_runner_probe COUNTER TEXT FIRST LATER [IGNORED...]\n", stderr);
        return 2;
    }
    const long run = CountRun(argv[1]);
    if (run < 0) {
        std::fwprintf(stderr, L"ql_runner_probe: cannot write %ls\n", argv[1]);
        return 2;
    }
    if (std::wcscmp(argv[2], L"-") != 0) std::fwprintf(stdout, L"%ls\n", argv[2]);
    End(run == 1 ? argv[3] : argv[4]);
}
