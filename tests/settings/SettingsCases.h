// What the settings tests build their cases from: a table entry by its fields, and the bytes of
// the record the codec writes for some settings.
#pragma once

#include "format/SilenceFormat.h"
#include "settings/SettingsRecord.h"
#include "settings/SilenceSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qltest {

using Bytes = std::vector<BYTE>;

inline size_t Entry(uint32_t rate, uint16_t channels, uint16_t bits, bool isFloat = false) {
    const std::optional<size_t> entry = FindSilenceFormatByFields(rate, channels, bits, isFloat);
    EXPECT_TRUE(entry) << rate << "/" << channels << "/" << bits;
    return entry.value_or(0);
}

inline Bytes RecordBytes(const SilenceSettings& settings) {
    const SettingsRecord record = EncodeSettingsRecord(settings);
    return Bytes(record.begin(), record.end());
}

}  // namespace qltest
