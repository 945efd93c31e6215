// qlprobe: runs the QL Silence Filter in a DirectShow graph as a host would and reports what
// arrived. See ProbeUsage() for the command line and the exit codes.
#include "util/win/ComInit.h"
#include "util/win/ConsoleText.h"
#include "tools/qlprobe/PeMachine.h"
#include "tools/qlprobe/ProbeGraph.h"
#include "tools/qlprobe/ProbeOptions.h"
#include "tools/qlprobe/ProbeReport.h"
#include "tools/qlprobe/ProbeSession.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <optional>
#include <vector>

namespace {

enum ExitCode { kOk = 0, kUsage = 1, kGraphFailed = 2, kStreamCheckFailed = 3 };

// The pin's capabilities in the order a host reads them.
int ListFormats(const ProbeOptions& options) {
    ProbeGraph graph(options);
    std::vector<std::optional<AudioFormat>> capabilities;
    if (FAILED(graph.ListFormats(&capabilities))) {
        PrintListFailure(stderr, graph.Failure(), options);
        return kGraphFailed;
    }
    PrintCapabilities(stdout, capabilities);
    return kOk;
}

// The processor a file is built for, as install.cmd reads it before registering a DLL.
int PrintMachine(const std::wstring& path) {
    const std::optional<uint16_t> machine = ReadPeMachine(path.c_str());
    if (!machine) {
        PrintFormat(stderr, L"qlprobe: %ls is not a Windows program or DLL, or cannot be read\n",
                    path.c_str());
        return kGraphFailed;
    }
    PrintFormat(stdout, L"%ls\n", PeMachineName(*machine).c_str());
    return kOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const ParsedOptions parsed = ParseProbeOptions(argc, argv);
    if (!parsed.error.empty()) {
        PrintFormat(stderr, L"qlprobe: %ls\n\n%ls", parsed.error.c_str(), ProbeUsage());
        return kUsage;
    }
    if (parsed.options.help) {
        PrintFormat(stdout, L"%ls", ProbeUsage());
        return kOk;
    }
    if (!parsed.options.machinePath.empty()) return PrintMachine(parsed.options.machinePath);
    // The property frame is a window of a single-threaded apartment.
    ComInit com(parsed.options.properties ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
    if (FAILED(com.Result())) {
        PrintFormat(stderr, L"qlprobe: CoInitializeEx failed (0x%08lX)\n",
                    static_cast<unsigned long>(com.Result()));
        return kGraphFailed;
    }
    if (parsed.options.listFormats) return ListFormats(parsed.options);
    const ProbeResult result = RunProbe(parsed.options);
    PrintReport(stdout, result);
    std::fflush(stdout);
    if (result.Failed()) return kGraphFailed;
    return result.StreamChecksPass() ? kOk : kStreamCheckFailed;
}
