/*
 * Prepares the text of a log record in buffers the caller owns, cutting what does not fit instead
 * of failing. The converter and the formatters produce a message of at most 2999 characters;
 * LogFormatRecord joins time, thread and message with a suffix. Each of the two parts is written
 * through its own BoundedText, so a long message cannot crowd out the level, module tag and file.
 */
#include "log/LogRecord.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Appends into a fixed area, keeping room for the terminating zero; remembers whether anything
// had to be left out.
class BoundedText {
public:
    // The capacity counts the terminating zero and must be at least 1.
    BoundedText(char* area, size_t capacity)
        : m_begin(area), m_pos(area), m_last(area + capacity - 1) {
        *m_pos = '\0';
    }

    void Append(const char* text) {
        for (; *text; ++text) {
            // Tested only while a character is left, so a text that fills the area exactly does
            // not count as cut.
            if (m_pos == m_last) {
                m_cut = true;
                break;
            }
            *m_pos++ = *text;
        }
        *m_pos = '\0';
    }

    // Digits are produced from last to first. Zeros pad up to minDigits, which does not count the
    // sign: 7 with 3 gives 007, and -5 with 2 gives -05.
    void AppendDecimal(int64_t value, int minDigits = 1) {
        char digits[24];
        char* p = digits + sizeof(digits);
        *--p = '\0';
        const bool negative = value < 0;
        // Negating as unsigned keeps the most negative value defined, whose magnitude int64_t
        // cannot hold.
        uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : value;
        int count = 0;
        do {
            *--p = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
            ++count;
        } while (magnitude != 0 || count < minDigits);
        if (negative) *--p = '-';
        Append(p);
    }

    void AppendHex(uint32_t value) {
        char digits[12];
        char* p = digits + sizeof(digits);
        *--p = '\0';
        do {
            *--p = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        Append(p);
    }

    size_t Length() const { return static_cast<size_t>(m_pos - m_begin); }
    bool Cut() const { return m_cut; }

    // Drops trailing bytes that read as signed values of 32 or less: line breaks, blanks and
    // also bytes 0x80..0xFF.
    void TrimEnd() {
        while (m_pos != m_begin && static_cast<signed char>(m_pos[-1]) <= 32) --m_pos;
        *m_pos = '\0';
    }

private:
    char* const m_begin;
    char* m_pos;
    char* const m_last;  // where the terminating zero goes when the area is full
    bool m_cut = false;
};

const char* OrNull(const char* text) {
    return text ? text : "(null)";
}

}  // namespace

const char* LogFileComponent(const char* file) {
    if (!file) return "(null)";
    const size_t length = strlen(file);
    for (ptrdiff_t i = static_cast<ptrdiff_t>(length) - 4; i >= 1; --i) {
        if (file[i] == '\\') return file + i + 1;
    }
    return file;
}

size_t LogFormatRecord(LogRecordBuffer& record, const SYSTEMTIME& time, DWORD threadId,
                       const char* file, int line, const char* moduleTag, int level,
                       const char* text) {
    BoundedText first(record, kLogFirstPartCapacity);
    first.AppendDecimal(time.wHour, 2);
    first.Append(":");
    first.AppendDecimal(time.wMinute, 2);
    first.Append(":");
    first.AppendDecimal(time.wSecond, 2);
    first.Append(":");
    first.AppendDecimal(time.wMilliseconds, 3);
    first.Append(",[t:0x");
    first.AppendHex(threadId);
    first.Append("] : ");
    first.Append(OrNull(text));
    // Removes trailing line breaks that would split the record; with an empty message the blank
    // after the colon goes too.
    if (!first.Cut()) first.TrimEnd();

    const size_t firstLength = first.Length();
    // Starts on the first part's terminating zero. At the longest, 3027 + 228 = 3255 bytes are
    // used, within the record's 3256.
    BoundedText suffix(record + firstLength, kLogSuffixCapacity);
    suffix.Append(" [L=");
    suffix.AppendDecimal(level);
    suffix.Append("][M=");
    suffix.Append(OrNull(moduleTag));
    suffix.Append("][F=");
    suffix.Append(LogFileComponent(file));
    suffix.Append(": ");
    suffix.AppendDecimal(line);
    suffix.Append("]\r\n");
    return firstLength + suffix.Length();
}

void LogConvertWide(LogTextBuffer& out, const wchar_t* text) {
    out[0] = '\0';
    if (!text) return;
    size_t i = 0;
    // The 3000th character is checked but not stored, as its place belongs to the terminating
    // zero.
    for (; i < kLogTextCapacity && text[i]; ++i) {
        if (text[i] > 0xFF) {
            out[0] = '\0';
            return;
        }
        if (i < kLogTextCapacity - 1) out[i] = static_cast<char>(text[i]);
    }
    out[i < kLogTextCapacity - 1 ? i : kLogTextCapacity - 1] = '\0';
}

void LogFormatNarrow(LogTextBuffer& out, const char* format, va_list args) {
    // The C runtime's _vsnprintf leaves the area unterminated and answers -1 when it cuts.
    const int written = _vsnprintf(out, kLogTextCapacity - 1, OrNull(format), args);
    const size_t length = written < 0 ? kLogTextCapacity - 1 : static_cast<size_t>(written);
    // An output of exactly 2999 characters also comes back unterminated, so the zero is written in
    // each case.
    out[length < kLogTextCapacity - 1 ? length : kLogTextCapacity - 1] = '\0';
}

void LogFormatWide(LogWideTextBuffer& out, const wchar_t* format, va_list args) {
    const int written = _vsnwprintf(out, kLogTextCapacity - 1, format ? format : L"(null)", args);
    const size_t length = written < 0 ? kLogTextCapacity - 1 : static_cast<size_t>(written);
    out[length < kLogTextCapacity - 1 ? length : kLogTextCapacity - 1] = L'\0';
}
