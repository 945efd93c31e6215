// Which processor a Windows program or DLL is built for, read from its PE header: what
// `qlprobe --machine FILE` prints, so that an install script can tell a 64-bit DLL from a 32-bit
// one before it registers it. Called on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The machine field of a PE file's COFF header (IMAGE_FILE_HEADER::Machine), when the bytes
// begin with a DOS header whose e_lfanew points at a "PE\0\0" signature with the field inside
// them; none otherwise (not a PE file, or cut short).
std::optional<uint16_t> PeMachineOf(const uint8_t* bytes, size_t size);

// "x64" for AMD64, "x86" for i386, "other (NNNN)", in hex, for any other machine (no "x" in it, so
// a script can look for "x64" or "x86" in the line).
std::wstring PeMachineName(uint16_t machine);

// The machine of the file at path, reading as much of its start as the headers of a PE file
// take; none when it cannot be read or is not a PE file.
std::optional<uint16_t> ReadPeMachine(const wchar_t* path);
