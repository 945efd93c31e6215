// Where the collector puts the records it lets through: the console, and optionally the end of
// a file. Any reader thread calls Write; records of different clients are never interleaved.
#pragma once

#include <windows.h>

#include <mutex>
#include <string_view>

#include "util/win/UniqueHandle.h"

class CRecordSink {
public:
    explicit CRecordSink(HANDLE console);
    CRecordSink(const CRecordSink&) = delete;
    CRecordSink& operator=(const CRecordSink&) = delete;

    // Opens (or creates) path and appends every later record to it. False when it cannot.
    bool AppendTo(const wchar_t* path);
    // Writes one record; a record cut before its line end gets one, so lines stay apart.
    void Write(std::string_view record);

private:
    void WriteAll(HANDLE target, std::string_view bytes);

    const HANDLE m_console;  // not owned: the process's standard output
    UniqueHandle m_file;     // set once before the readers start, then only written under m_lock
    std::mutex m_lock;       // one record at a time on both outputs
};
