// CLogTrace: a scope that logs ">>[name]" when a function starts and "<<[name]" when the scope
// ends, on every return path, both with the line where it was made. Lives on the calling
// thread's stack; keeps the caller's pointers, so names, file and module tag must outlive it.
#pragma once

class CLogTrace {
public:
    // Level LOG_LEVEL_TRACE.
    CLogTrace(const char* file, int line, const char* moduleTag, const char* name);
    CLogTrace(const char* file, int line, const char* moduleTag, const wchar_t* name);
    // The caller's level for both records.
    CLogTrace(const char* file, int line, const char* moduleTag, int level, const char* name);
    CLogTrace(const char* file, int line, const char* moduleTag, int level, const wchar_t* name);
    // Name first; level LOG_LEVEL_TRACE.
    CLogTrace(const char* name, const char* file, int line, const char* moduleTag);
    ~CLogTrace();

    CLogTrace(const CLogTrace&) = delete;
    CLogTrace& operator=(const CLogTrace&) = delete;

private:
    void Enter(const char* file, int line, const char* moduleTag, int level, const char* name,
               const wchar_t* nameW);

    // All set once by the constructor; all null when logging was off then.
    bool m_bNarrow = true;
    int m_level = 0;
    const char* m_name = nullptr;
    const wchar_t* m_nameW = nullptr;
    int m_line = 0;
    const char* m_file = nullptr;
    const char* m_module = nullptr;
};
