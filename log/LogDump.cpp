/*
 * Formats a block of bytes as hexadecimal and printable characters and hands the whole dump to the
 * log as one record. Both entry points return early while the log is off, build the text on the
 * stack through PutLine, and differ in line form, size limit and level. Null data is treated as
 * empty and still sends an empty text.
 */
#include "log/LogDump.h"

#include "log/Log.h"
#include "log/LogRecord.h"
#include "log/LogState.h"

namespace {

constexpr uint32_t kBytesPerLine = 16;

bool LogIsOff() {
    return g_logEnable.load(std::memory_order_relaxed) == 0;
}

char* PutHex2(char* out, unsigned value) {
    *out++ = "0123456789abcdef"[(value >> 4) & 0xF];
    *out++ = "0123456789abcdef"[value & 0xF];
    return out;
}

// One dump line: offset, the 16 byte positions, a blank unless wide offset form, the printable
// characters, a line feed. At most 71 characters.
char* PutLine(char* out, const uint8_t* data, uint32_t length, uint32_t offset, bool colonForm) {
    // Four digits suffice for the offset, since the callers stop at 304 and 640 (hexadecimal
    // 0280).
    out = PutHex2(out, (offset >> 8) & 0xFF);
    out = PutHex2(out, offset & 0xFF);
    if (colonForm) *out++ = ':';
    *out++ = ' ';
    for (uint32_t i = 0; i < kBytesPerLine; ++i) {
        if (offset + i < length) {
            out = PutHex2(out, data[offset + i]);
            *out++ = ' ';
        } else {
            // Pads a short last line so that its characters start in the same column as on full
            // lines.
            for (int k = 0; k < 3; ++k) *out++ = ' ';
        }
    }
    if (!colonForm) *out++ = ' ';
    for (uint32_t i = 0; i < kBytesPerLine && offset + i < length; ++i) {
        const uint8_t byte = data[offset + i];
        *out++ = byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
    }
    *out++ = '\n';
    return out;
}

}  // namespace

void LogHexDump(const char* file, int line, const char* moduleTag, const void* data,
                uint32_t length) {
    if (LogIsOff()) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!bytes) length = 0;
    LogTextBuffer text;
    char* out = text;
    // Lines for offsets 0 to 304: at most 1420 characters.
    for (uint32_t offset = 0; offset < length; offset += kBytesPerLine) {
        out = PutLine(out, bytes, length, offset, false);
        // Tested after the write, so the line at 304, the first multiple of 16 above 300, is still
        // shown.
        if (offset > 300) break;
    }
    *out = '\0';
    LogInfo(file, line, moduleTag, text);
}

void LogHexDumpLevel(const char* file, int line, const char* moduleTag, const void* data,
                     uint32_t length, int level) {
    if (LogIsOff()) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!bytes) length = 0;
    LogTextBuffer text;
    char* out = text;
    // Lines for offsets 0 to 640: at most 2911 characters.
    for (uint32_t offset = 0; offset < length && (offset / kBytesPerLine) * 72 < 2928;
         offset += kBytesPerLine) {
        out = PutLine(out, bytes, length, offset, true);
    }
    *out = '\0';
    LogWrite(file, line, moduleTag, level, text);
}
