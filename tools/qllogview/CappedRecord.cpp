#include "tools/qllogview/CappedRecord.h"

#include <algorithm>

void CCappedRecord::Append(std::string_view chunk) {
    const size_t room = kMaxRecordBytes - m_kept.size();
    const size_t kept = std::min(room, chunk.size());
    m_kept.append(chunk.data(), kept);
    m_dropped += chunk.size() - kept;
}

std::string CCappedRecord::Printable() const {
    if (m_dropped == 0) return m_kept;
    return m_kept + CutNote(m_dropped);
}

void CCappedRecord::Clear() {
    m_kept.clear();
    m_dropped = 0;
}

std::string CutNote(uint64_t droppedBytes) {
    // No "[L=" in it: the level filter must still read the level of the kept part.
    return " <qllogview: record cut here, " + std::to_string(droppedBytes) + " more bytes dropped>";
}
