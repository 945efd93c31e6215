/*
 * Packs SilenceSettings into a fixed-size record of bytes and reads it back, refusing what it
 * cannot interpret. A record is a header, with magic, version and body length, followed by a body
 * of flags and values. A reader checks the header first, learns the body's length from it, and
 * then decodes the body. Each part is copied to its place in a blank record, so encoding and
 * decoding share one set of field offsets, which are checked at compile time.
 */
#include "settings/SettingsRecord.h"

#include <vfwmsgs.h>

#include <algorithm>
#include <cstring>

namespace {

// A field of the record by the host header's offsets: it runs up to the next field's offset (the
// last one to the record's end), so no width is written down beside the header's.
struct Field {
    size_t offset;
    size_t bytes;
};
// Offsets 8 and 12, for example, give a field at 8 that is 4 bytes wide.
constexpr Field Between(size_t offset, size_t next) {
    return {offset, next - offset};
}
constexpr Field kMajor = Between(QELO_SETTINGS_OFFSET_MAJOR, QELO_SETTINGS_OFFSET_MINOR);
constexpr Field kMinor = Between(QELO_SETTINGS_OFFSET_MINOR, QELO_SETTINGS_OFFSET_BODY_BYTES);
constexpr Field kBodyBytes = Between(QELO_SETTINGS_OFFSET_BODY_BYTES, QELO_SETTINGS_OFFSET_FLAGS);
constexpr Field kFlags = Between(QELO_SETTINGS_OFFSET_FLAGS, QELO_SETTINGS_OFFSET_RATE);
constexpr Field kRate = Between(QELO_SETTINGS_OFFSET_RATE, QELO_SETTINGS_OFFSET_CHANNELS);
constexpr Field kChannels = Between(QELO_SETTINGS_OFFSET_CHANNELS, QELO_SETTINGS_OFFSET_BITS);
constexpr Field kBits = Between(QELO_SETTINGS_OFFSET_BITS, QELO_SETTINGS_OFFSET_KIND);
// The reserved bytes get no Field: the encoder leaves them zero and the decoder does not look at
// them.
constexpr Field kKind = Between(QELO_SETTINGS_OFFSET_KIND, QELO_SETTINGS_OFFSET_RESERVED);
constexpr Field kFrames = Between(QELO_SETTINGS_OFFSET_FRAMES, QELO_SETTINGS_RECORD_BYTES);

// Every field lies within the record, in the part it belongs to, and holds the value it carries.
constexpr bool Within(Field field, size_t first, size_t end, size_t bytes) {
    return field.offset >= first && field.offset + field.bytes <= end && field.bytes == bytes;
}
static_assert(QELO_SETTINGS_OFFSET_MAGIC + QELO_SETTINGS_MAGIC_BYTES == QELO_SETTINGS_OFFSET_MAJOR);
static_assert(Within(kMajor, 0, kSettingsHeaderBytes, sizeof(uint16_t)) &&
              Within(kMinor, 0, kSettingsHeaderBytes, sizeof(uint16_t)) &&
              Within(kBodyBytes, 0, kSettingsHeaderBytes, sizeof(uint32_t)));
// Body fields must start past the header, because DecodeSettingsBody fills only that part of its
// record; a field placed earlier would read as zero.
static_assert(Within(kFlags, kSettingsHeaderBytes, kSettingsRecordBytes, sizeof(uint32_t)) &&
              Within(kRate, kSettingsHeaderBytes, kSettingsRecordBytes, sizeof(uint32_t)) &&
              Within(kChannels, kSettingsHeaderBytes, kSettingsRecordBytes, sizeof(uint16_t)) &&
              Within(kBits, kSettingsHeaderBytes, kSettingsRecordBytes, sizeof(uint16_t)) &&
              Within(kKind, kSettingsHeaderBytes, kSettingsRecordBytes, sizeof(uint16_t)) &&
              Within(kFrames, kSettingsHeaderBytes, kSettingsRecordBytes, sizeof(uint32_t)));

// The one writer and reader of the record's fields, little-endian.
void Put(SettingsRecord& record, Field field, uint32_t value) {
    // Lowest byte first: 441 is 0x1B9, so a four-byte field holds B9 01 00 00. A two-byte field
    // keeps just the low 16 bits.
    for (size_t i = 0; i < field.bytes; ++i) {
        record[field.offset + i] = static_cast<BYTE>(value >> (8 * i));
    }
}
uint32_t Get(const SettingsRecord& record, Field field) {
    uint32_t value = 0;
    // Starts at the last, most significant byte: B9 01 00 00 builds up 0, 0, 1, then 0x1B9, which
    // is 441. Counting from bytes down to 1 keeps the unsigned index from wrapping below zero.
    for (size_t i = field.bytes; i > 0; --i) value = (value << 8) | record[field.offset + i - 1];
    return value;
}
// The 16-bit fields, which the checks above keep at two bytes.
uint16_t Get16(const SettingsRecord& record, Field field) {
    return static_cast<uint16_t>(Get(record, field));
}

// The magic's characters, without the string's terminator.
constexpr char kMagic[] = QELO_SETTINGS_MAGIC;
static_assert(sizeof(kMagic) == QELO_SETTINGS_MAGIC_BYTES + 1);

// A header or a body at its place in an otherwise empty record, so that both are read by the
// record's own offsets.
template <size_t Start, size_t Bytes>
SettingsRecord InPlace(const BYTE (&part)[Bytes]) {
    // The part's size is deduced from the array, so one that would overrun the record does not
    // compile.
    static_assert(Start + Bytes <= kSettingsRecordBytes);
    SettingsRecord record{};
    std::copy_n(part, Bytes, record.begin() + Start);
    return record;
}

// Sets bodyBytes only on success; a refused header leaves the caller's value alone.
HRESULT CheckHeader(const SettingsRecord& record, uint32_t* bodyBytes) {
    if (std::memcmp(record.data() + QELO_SETTINGS_OFFSET_MAGIC, kMagic,
                    QELO_SETTINGS_MAGIC_BYTES) != 0) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    // Only the major version decides. The minor is written by the encoder but not compared here,
    // so a record with another minor is accepted.
    if (Get(record, kMajor) != kSettingsMajorVersion) return VFW_E_INVALID_FILE_FORMAT;
    const uint32_t bytes = Get(record, kBodyBytes);
    // A shorter body could not fill the known fields. A longer one passes up to the limit, though
    // DecodeSettingsBody takes only the first kSettingsBodyBytes.
    if (bytes < kSettingsBodyBytes || bytes > kMaxSettingsBodyBytes) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    *bodyBytes = bytes;
    return S_OK;
}

// Reads into a local copy, so a body refused halfway leaves the caller's settings unchanged.
HRESULT DecodeBody(const SettingsRecord& record, SilenceSettings* settings) {
    const uint32_t flags = Get(record, kFlags);
    SilenceSettings read;
    if (flags & QELO_SETTINGS_FLAG_FORMAT) {
        const uint32_t kind = Get(record, kKind);
        // Without this check an unknown kind would pass for PCM, since the lookup below only asks
        // whether it is float.
        if (kind != QELO_SETTINGS_KIND_PCM && kind != QELO_SETTINGS_KIND_FLOAT) {
            return VFW_E_INVALID_FILE_FORMAT;
        }
        // The record carries the format's fields, not its table index, so its meaning does not
        // depend on the table's order. A combination the table lacks is refused.
        read.format =
            FindSilenceFormatByFields(Get(record, kRate), Get16(record, kChannels),
                                      Get16(record, kBits), kind == QELO_SETTINGS_KIND_FLOAT);
        if (!read.format) return VFW_E_INVALID_FILE_FORMAT;
    }
    if (flags & QELO_SETTINGS_FLAG_FRAMES) {
        read.framesPerBuffer = Get(record, kFrames);
        // Unset frames are expressed by a clear flag, so a zero under a set flag is a malformed
        // record.
        if (*read.framesPerBuffer == 0) return VFW_E_INVALID_FILE_FORMAT;
    }
    *settings = read;
    return S_OK;
}

}  // namespace

SettingsRecord EncodeSettingsRecord(const SilenceSettings& settings) {
    SettingsRecord record{};
    std::memcpy(record.data() + QELO_SETTINGS_OFFSET_MAGIC, kMagic, QELO_SETTINGS_MAGIC_BYTES);
    Put(record, kMajor, kSettingsMajorVersion);
    Put(record, kMinor, kSettingsMinorVersion);
    Put(record, kBodyBytes, kSettingsBodyBytes);
    const uint32_t flags = (settings.format ? QELO_SETTINGS_FLAG_FORMAT : 0u) |
                           (settings.framesPerBuffer ? QELO_SETTINGS_FLAG_FRAMES : 0u);
    Put(record, kFlags, flags);
    // With no format these four fields stay zero, and the clear flag tells the decoder to skip
    // them.
    if (settings.format) {
        const PcmFormat& format = kSilenceFormatTable[*settings.format];
        Put(record, kRate, format.framesPerSecond);
        Put(record, kChannels, format.channels);
        Put(record, kBits, format.bitsPerSample);
        Put(record, kKind, format.isFloat ? QELO_SETTINGS_KIND_FLOAT : QELO_SETTINGS_KIND_PCM);
    }
    Put(record, kFrames, settings.framesPerBuffer.value_or(0));
    return record;
}

HRESULT ReadSettingsHeader(const BYTE (&header)[kSettingsHeaderBytes], uint32_t* bodyBytes) {
    return CheckHeader(InPlace<0>(header), bodyBytes);
}

// Sees the body alone, with the header part left zero, so the magic and version must have been
// checked through ReadSettingsHeader beforehand.
HRESULT DecodeSettingsBody(const BYTE (&body)[kSettingsBodyBytes], SilenceSettings* settings) {
    return DecodeBody(InPlace<kSettingsHeaderBytes>(body), settings);
}
