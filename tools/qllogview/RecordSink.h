// Where the collector puts the records it lets through: the console, and optionally the end of
// a file. Any reader thread calls Write; records of different clients are never interleaved.
// A record is printed after its client's label, as text: UTF-16 to a console, UTF-8 to a file or
// pipe (the log writes Latin-1). Raw, it is the client's bytes alone, as they came.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>

#include "util/win/UniqueHandle.h"

class CRecordSink {
public:
    CRecordSink(HANDLE console, bool raw);
    CRecordSink(const CRecordSink&) = delete;
    CRecordSink& operator=(const CRecordSink&) = delete;

    // Opens (or creates) path and appends every later record to it. False when it cannot.
    bool AppendTo(const wchar_t* path);
    // Writes one record; a record cut before its line end gets one, so lines stay apart.
    void Write(std::wstring_view label, std::string_view record);

    // The line printed for a record: the label, the record's Latin-1 bytes as characters, and a
    // line end when the record has none.
    static std::wstring LabelledLine(std::wstring_view label, std::string_view record);

private:
    void WriteRaw(std::string_view record);

    const HANDLE m_console;  // not owned: the process's standard output
    const bool m_raw;
    UniqueHandle m_file;  // set once before the readers start, then only written under m_lock
    std::mutex m_lock;    // one record at a time on both outputs
};
