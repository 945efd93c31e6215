/*
 * Takes the level from a record's last "[L=" field by scanning its digits, and lets a record pass
 * when that scan yields nothing.
 */
#include "tools/qllogview/RecordLevel.h"

std::optional<int> RecordLevel(std::string_view record) {
    const size_t field = record.rfind("[L=");
    if (field == std::string_view::npos) return std::nullopt;
    size_t pos = field + 3;
    const bool negative = pos < record.size() && record[pos] == '-';
    if (negative) ++pos;
    long long value = 0;
    const size_t firstDigit = pos;
    for (; pos < record.size() && record[pos] >= '0' && record[pos] <= '9'; ++pos) {
        value = value * 10 + (record[pos] - '0');
        // The limit is one above INT_MAX so that -2147483648 still parses; the same digits without
        // a minus fail the range check below.
        if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
    }
    if (pos == firstDigit || pos >= record.size() || record[pos] != ']') return std::nullopt;
    value = negative ? -value : value;
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

bool LevelFilter::Passes(std::string_view record) const {
    const std::optional<int> level = RecordLevel(record);
    return !level || (*level >= minLevel && *level <= maxLevel);
}
