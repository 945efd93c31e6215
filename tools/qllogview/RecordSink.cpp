#include "tools/qllogview/RecordSink.h"

#include "util/win/ConsoleText.h"

namespace {

bool HasLineEnd(std::string_view record) {
    return !record.empty() && record.back() == '\n';
}

bool IsOpen(HANDLE target) {
    return target && target != INVALID_HANDLE_VALUE;
}

}  // namespace

CRecordSink::CRecordSink(HANDLE console, bool raw) : m_console(console), m_raw(raw) {}

bool CRecordSink::AppendTo(const wchar_t* path) {
    // FILE_APPEND_DATA only: every write lands at the end, also when another program appends too.
    m_file.Reset(CreateFileW(path, FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(m_file);
}

std::wstring CRecordSink::LabelledLine(std::wstring_view label, std::string_view record) {
    std::wstring line(label);
    line.reserve(label.size() + record.size() + 2);
    for (const char c : record) line += static_cast<wchar_t>(static_cast<unsigned char>(c));
    if (!HasLineEnd(record)) line += L"\r\n";
    return line;
}

void CRecordSink::WriteRaw(std::string_view record) {
    for (HANDLE target : {m_console, m_file.Get()}) {
        if (!IsOpen(target)) continue;
        WriteHandleBytes(target, record);
        if (!HasLineEnd(record)) WriteHandleBytes(target, "\r\n");
    }
}

void CRecordSink::Write(std::wstring_view label, std::string_view record) {
    if (m_raw) {
        std::lock_guard lock(m_lock);
        WriteRaw(record);
        return;
    }
    const std::wstring line = LabelledLine(label, record);
    const std::string bytes = Utf8Text(line);
    std::lock_guard lock(m_lock);
    for (HANDLE target : {m_console, m_file.Get()}) {
        if (!IsOpen(target)) continue;
        if (IsConsoleHandle(target)) {
            WriteConsoleText(target, line);
        } else {
            WriteHandleBytes(target, bytes);
        }
    }
}
