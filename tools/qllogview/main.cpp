// qllogview: the log collector. Owns the log's pipe, prints each record that the module's
// clients write, optionally filtered by level and appended to a file, until Ctrl+C.
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>

#include "tools/qllogview/LogCollector.h"
#include "log/LogContract.h"
#include "tools/qllogview/RecordSink.h"
#include "util/win/UniqueHandle.h"

namespace {

// Manual-reset; set by the console control handler, which runs on a thread of its own.
HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            SetEvent(g_stop);
            return TRUE;
        default:
            return FALSE;
    }
}

void PrintError(const wchar_t* text) {
    fwprintf(stderr, L"qllogview: %ls\n", text);
}

// To stdout when asked for with --help, to stderr after a bad command line.
void PrintUsage(FILE* to) {
    fwprintf(to,
             L"usage: qllogview [--min-level N] [--max-level N] [--append FILE]\n"
             L"  Creates \\\\.\\pipe\\TVRA_Qelo_IP1 and prints every record the QL Silence "
             L"Filter writes to it.\n"
             L"  --min-level N  print only records whose [L=...] level is N or more\n"
             L"  --max-level N  print only records whose [L=...] level is N or less "
             L"(3 errors, 6 information, 7 trace)\n"
             L"  --append FILE  also append the printed records to FILE\n"
             L"  Ctrl+C stops.\n"
             L"Exit codes: 0 stopped by Ctrl+C (or --help), 1 bad command line or FILE cannot be\n"
             L"opened, 2 the pipe cannot be created (another collector is running).\n");
}

bool AsksForHelp(int argc, wchar_t** argv) {
    if (argc != 2) return false;
    const std::wstring arg = argv[1];
    return arg == L"--help" || arg == L"-h" || arg == L"/?";
}

bool ParseLevel(const wchar_t* text, int& level) {
    if (!text || !*text) return false;
    wchar_t* end = nullptr;
    errno = 0;
    const long value = wcstol(text, &end, 10);
    if (*end != L'\0' || errno != 0 || value < INT_MIN || value > INT_MAX) return false;
    level = static_cast<int>(value);
    return true;
}

struct Options {
    LevelFilter filter;
    const wchar_t* appendPath = nullptr;
};

// Empty when the command line is valid, else what is wrong with it. Each option takes the
// argument after it.
std::wstring ParseOptions(int argc, wchar_t** argv, Options& options) {
    for (int i = 1; i < argc; i += 2) {
        const std::wstring arg = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == L"--min-level" || arg == L"--max-level") {
            int& level = arg == L"--min-level" ? options.filter.minLevel : options.filter.maxLevel;
            if (!value) return arg + L" needs a level (a whole number, e.g. 3)";
            if (!ParseLevel(value, level)) {
                return arg + L" needs a level (a whole number, e.g. 3), not \"" + value + L"\"";
            }
        } else if (arg == L"--append") {
            if (!value) return L"--append needs a FILE";
            options.appendPath = value;
        } else {
            return L"unknown option \"" + arg + L"\"";
        }
    }
    return {};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (AsksForHelp(argc, argv)) {
        PrintUsage(stdout);
        return 0;
    }
    Options options;
    if (const std::wstring error = ParseOptions(argc, argv, options); !error.empty()) {
        PrintError(error.c_str());
        fwprintf(stderr, L"\n");
        PrintUsage(stderr);
        return 1;
    }
    CAMEvent stop(true);
    g_stop = stop.Handle();
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);

    CRecordSink sink(GetStdHandle(STD_OUTPUT_HANDLE));
    if (options.appendPath && !sink.AppendTo(options.appendPath)) {
        PrintError(L"cannot open the file to append to");
        return 1;
    }
    CLogCollector collector(sink, options.filter, stop.Handle());
    if (const DWORD error = collector.Open(); error != ERROR_SUCCESS) {
        fwprintf(stderr,
                 L"qllogview: cannot create %ls (error %lu); is another collector running?\n",
                 kLogPipeName, error);
        return 2;
    }
    fwprintf(stderr, L"qllogview: listening on %ls; Ctrl+C stops.\n", kLogPipeName);
    fflush(stderr);  // the C runtime buffers it when it is a file
    collector.Run();
    fwprintf(stderr, L"qllogview: stopped.\n");
    return 0;
}
