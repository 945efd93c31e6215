// Reads a log record's level from its "[L=<level>]" field and decides whether a level filter
// lets the record through. Pure functions; used by the collector's reader threads.
#pragma once

#include <climits>
#include <optional>
#include <string_view>

// The level of the last "[L=" field (a message may itself contain one), or none when the
// record has no readable level.
std::optional<int> RecordLevel(std::string_view record);

// Which levels to print: both bounds inclusive.
struct LevelFilter {
    int minLevel = INT_MIN;
    int maxLevel = INT_MAX;

    // A record without a readable level is always printed: the filter hides only what it can
    // place.
    bool Passes(std::string_view record) const;
};
