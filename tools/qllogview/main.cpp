// qllogview: the log collector. Owns the log's pipe, prints each record that the module's
// clients write, optionally filtered by level and appended to a file, until Ctrl+C.
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>

#include "tools/qllogview/LogCollector.h"
#include "tools/qllogview/LogSwitch.h"
#include "log/LogContract.h"
#include "tools/qllogview/RecordSink.h"
#include "util/win/ConsoleText.h"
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

void PrintError(const std::wstring& text) {
    PrintText(stderr, L"qllogview: " + text + L"\n");
}

// To stdout when asked for with --help, to stderr after a bad command line.
void PrintUsage(FILE* to) {
    PrintText(to,
              L"usage: qllogview [--min-level N] [--max-level N] [--append FILE] [--raw]\n"
              L"       qllogview --log on|off|status\n"
              L"  Creates \\\\.\\pipe\\TVRA_Qelo_IP1 and prints every record the QL Silence "
              L"Filter writes to it,\n"
              L"  each after the process it came from: [process id, bitness, program].\n"
              L"  --min-level N  print only records whose [L=...] level is N or more\n"
              L"  --max-level N  print only records whose [L=...] level is N or less "
              L"(3 errors, 6 information, 7 trace)\n"
              L"  --append FILE  also append the printed records to FILE\n"
              L"  --raw          print each record as the filter wrote it, without its process\n"
              L"  Ctrl+C stops.\n"
              L"  --log on       switch the log on (as administrator): programs that load the "
              L"filter\n"
              L"                 from then on write to qllogview\n"
              L"  --log off      switch it off again (as administrator); removes only the log's "
              L"values\n"
              L"  --log status   say whether the log is on and where its records go\n"
              L"  The switch is HKEY_LOCAL_MACHINE\\Software\\Orvex Corporation\\Orvex Qelo, "
              L"read by\n"
              L"  64-bit and 32-bit programs alike.\n"
              L"Exit codes: 0 stopped by Ctrl+C (or --help, or --log done), 1 bad command line or "
              L"FILE\n"
              L"cannot be opened, 2 the pipe cannot be created (another collector is running), 3 "
              L"the log\n"
              L"could not be switched (an administrator is needed, or the registry refused).\n");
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
    bool raw = false;
};

enum ExitCode { kOk = 0, kUsage = 1, kPipeTaken = 2, kSwitchFailed = 3 };

// --log on|off|status, alone on the command line.
int RunLogCommand(const std::wstring& what) {
    if (what == L"status") {
        std::optional<LogSwitchState> wow;
        if (HasSeparate32BitView()) wow = ReadLogSwitch(KEY_WOW64_32KEY);
        PrintText(stdout, LogStatusText(ReadLogSwitch(KEY_WOW64_64KEY), wow));
        return kOk;
    }
    const LONG result = what == L"on" ? SwitchLogOn() : SwitchLogOff();
    if (result != ERROR_SUCCESS) {
        PrintText(stderr, SwitchFailureText(result));
        return kSwitchFailed;
    }
    PrintText(stdout, what == L"on" ? L"qllogview: the log is on for programs that load the "
                                      L"filter from now on.\n"
                                    : L"qllogview: the log is off for programs that load the "
                                      L"filter from now on.\n");
    return kOk;
}

// The word after --log when the command line is "--log WORD" and nothing else; else none.
std::optional<std::wstring> LogCommand(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--log") {
            if (argc != 3 || i != 1) return L"";
            return std::wstring(argv[2]);
        }
    }
    return std::nullopt;
}

// Empty when the command line is valid, else what is wrong with it. Each option takes the
// argument after it.
std::wstring ParseOptions(int argc, wchar_t** argv, Options& options) {
    for (int i = 1; i < argc; i += 2) {
        const std::wstring arg = argv[i];
        if (arg == L"--raw") {
            options.raw = true;
            --i;  // takes no argument
            continue;
        }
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
        return kOk;
    }
    if (const std::optional<std::wstring> log = LogCommand(argc, argv)) {
        if (*log == L"on" || *log == L"off" || *log == L"status") return RunLogCommand(*log);
        PrintError(L"--log takes on, off or status, and nothing else on the command line");
        PrintText(stderr, L"\n");
        PrintUsage(stderr);
        return kUsage;
    }
    Options options;
    if (const std::wstring error = ParseOptions(argc, argv, options); !error.empty()) {
        PrintError(error);
        PrintText(stderr, L"\n");
        PrintUsage(stderr);
        return kUsage;
    }
    CAMEvent stop(true);
    g_stop = stop.Handle();
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);

    CRecordSink sink(GetStdHandle(STD_OUTPUT_HANDLE), options.raw);
    if (options.appendPath && !sink.AppendTo(options.appendPath)) {
        PrintError(L"cannot open the file to append to");
        return kUsage;
    }
    CLogCollector collector(sink, options.filter, stop.Handle());
    if (const DWORD error = collector.Open(); error != ERROR_SUCCESS) {
        PrintFormat(stderr,
                    L"qllogview: cannot create %ls (error %lu); is another collector running?\n",
                    kLogPipeName, error);
        return kPipeTaken;
    }
    PrintFormat(stderr, L"qllogview: listening on %ls; Ctrl+C stops.\n", kLogPipeName);
    PrintText(stderr, OffNote(ReadLogSwitch(KEY_WOW64_64KEY)));
    fflush(stderr);  // the C runtime buffers it when it is a file
    collector.Run();
    PrintText(stderr, L"qllogview: stopped.\n");
    return kOk;
}
