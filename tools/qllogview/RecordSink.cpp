/*
 * Puts each record on the console and in the append file under one lock, held across both outputs
 * and the added line end.
 */
#include "tools/qllogview/RecordSink.h"

CRecordSink::CRecordSink(HANDLE console) : m_console(console) {}

bool CRecordSink::AppendTo(const wchar_t* path) {
    // FILE_APPEND_DATA only: every write lands at the end, also when another program appends too.
    m_file.Reset(CreateFileW(path, FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(m_file);
}

void CRecordSink::WriteAll(HANDLE target, std::string_view bytes) {
    // A write may take part of the bytes, so the rest is tried again; a failure or zero bytes ends
    // the loop instead of spinning.
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(target, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

void CRecordSink::Write(std::string_view record) {
    const bool hasLineEnd = !record.empty() && record.back() == '\n';
    std::lock_guard lock(m_lock);
    for (HANDLE target : {m_console, m_file.Get()}) {
        // Either output may be absent: a process can lack a standard output, and the file is
        // optional.
        if (!target || target == INVALID_HANDLE_VALUE) continue;
        WriteAll(target, record);
        if (!hasLineEnd) WriteAll(target, "\r\n");
    }
}
