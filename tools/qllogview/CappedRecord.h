// One pipe message as the collector reads it, chunk by chunk: the first kMaxRecordBytes are kept
// and the rest is only counted, so a client that writes one huge message costs the collector a
// bounded amount of memory. Used by one reader thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The log's own records are at most a few KB; a message this long is no record of it.
inline constexpr size_t kMaxRecordBytes = size_t{64} * 1024;

class CCappedRecord {
public:
    void Append(std::string_view chunk);
    bool Empty() const { return m_kept.empty() && m_dropped == 0; }
    // The kept bytes, followed by a note of how many were dropped when the message was cut.
    std::string Printable() const;
    void Clear();

private:
    std::string m_kept;      // at most kMaxRecordBytes
    uint64_t m_dropped = 0;  // bytes of this message beyond the kept ones
};

// The note that ends a cut record.
std::string CutNote(uint64_t droppedBytes);
