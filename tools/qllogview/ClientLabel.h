// The label qllogview puts before each record of a client: the process at the pipe's other end,
// its bitness and its program's file name, "[1234 x86 ffmpeg.exe] ". Learnt once per client, on
// its reader thread, when the client has connected.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

struct ClientFacts {
    std::optional<DWORD> processId;
    const wchar_t* bitness = nullptr;  // "x86", "x64", "arm64", "arm"; null when unknown
    std::wstring program;              // file name only; empty when unknown
};

// The bitness of a process from IsWow64Process2's answer: its own machine under emulation
// (IMAGE_FILE_MACHINE_UNKNOWN when it runs natively), and the system's native machine.
const wchar_t* BitnessOfMachines(USHORT processMachine, USHORT nativeMachine);
// The same from IsWow64Process alone, where IsWow64Process2 is missing (before Windows 10): the
// client's answer and the collector's own bitness and answer.
const wchar_t* BitnessOfWow64(bool clientWow64, bool collector64Bit, bool collectorWow64);

// "[1234 x86 ffmpeg.exe] "; the unknown parts left out, "[unknown process] " without an id.
std::wstring ClientLabel(const ClientFacts& facts);
// What the collector can learn of the client connected to `instance`.
ClientFacts LearnClient(HANDLE instance);
