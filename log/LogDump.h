// Hex dumps of a block of bytes as one log record, 16 bytes to a line in hexadecimal and as
// characters. Stateless; any thread.
#pragma once

#include <cstdint>

// Level LOG_LEVEL_INFO; shows at most the first 320 bytes (20 lines).
void LogHexDump(const char* file, int line, const char* moduleTag, const void* data,
                uint32_t length);
// The given level; shows at most the first 656 bytes (41 lines).
void LogHexDumpLevel(const char* file, int line, const char* moduleTag, const void* data,
                     uint32_t length, int level);
