/*
 * Logs the start and end of a scope: constructing a CLogTrace writes a record with >> and the name
 * in brackets, and destroying it writes the same with <<. The constructors all go through Enter,
 * which keeps the arguments for the destructor, so the exit record carries the line of the
 * construction. If the log goes off in between, the exit record is left out.
 */
#include "log/LogTrace.h"

#include <cstdio>

#include "log/Log.h"
#include "log/LogState.h"

namespace {

constexpr int kNameCapacity = 256;  // the name is cut at 255 characters

bool LogIsOff() {
    return g_logEnable.load(std::memory_order_relaxed) == 0;
}

void WriteNarrow(const char* file, int line, const char* moduleTag, int level, const char* mark,
                 const char* name) {
    char text[kNameCapacity];
    // The 255 characters cover the mark and the brackets too, so a name keeps at most 251. A cut
    // text comes back unterminated, hence the zero below.
    _snprintf(text, kNameCapacity - 1, "%s[%s]", mark, name);
    text[kNameCapacity - 1] = '\0';
    LogWrite(file, line, moduleTag, level, text);
}

void WriteWide(const char* file, int line, const char* moduleTag, int level, const wchar_t* mark,
               const wchar_t* name) {
    wchar_t text[kNameCapacity];
    // In the wide format %s takes wide text, so mark and name must both be wide.
    _snwprintf(text, kNameCapacity - 1, L"%s[%s]", mark, name);
    text[kNameCapacity - 1] = L'\0';
    LogWriteW(file, line, moduleTag, level, text);
}

}  // namespace

CLogTrace::CLogTrace(const char* file, int line, const char* moduleTag, const char* name) {
    Enter(file, line, moduleTag, LOG_LEVEL_TRACE, name, nullptr);
}

CLogTrace::CLogTrace(const char* file, int line, const char* moduleTag, const wchar_t* name) {
    Enter(file, line, moduleTag, LOG_LEVEL_TRACE, nullptr, name);
}

CLogTrace::CLogTrace(const char* file, int line, const char* moduleTag, int level,
                     const char* name) {
    Enter(file, line, moduleTag, level, name, nullptr);
}

CLogTrace::CLogTrace(const char* file, int line, const char* moduleTag, int level,
                     const wchar_t* name) {
    Enter(file, line, moduleTag, level, nullptr, name);
}

CLogTrace::CLogTrace(const char* name, const char* file, int line, const char* moduleTag) {
    Enter(file, line, moduleTag, LOG_LEVEL_TRACE, name, nullptr);
}

void CLogTrace::Enter(const char* file, int line, const char* moduleTag, int level,
                      const char* name, const wchar_t* nameW) {
    // Off at construction stays off for good, so the scope then writes no exit record either.
    if (LogIsOff()) return;
    // A null wide name arrives with both names null and is handled as narrow, so its entry record
    // shows (null).
    m_bNarrow = nameW == nullptr;
    m_level = level;
    // Only the pointer is kept: the name must stay valid until the destructor has run.
    m_name = name;
    m_nameW = nameW;
    m_line = line;
    m_file = file;
    m_module = moduleTag;
    if (m_bNarrow) {
        WriteNarrow(file, line, moduleTag, level, ">>", name ? name : "(null)");
    } else {
        WriteWide(file, line, moduleTag, level, L">>", nameW);
    }
}

CLogTrace::~CLogTrace() {
    if (LogIsOff()) return;
    // A null name of either width had an entry record but gets no exit record.
    if (m_bNarrow && m_name) {
        WriteNarrow(m_file, m_line, m_module, m_level, "<<", m_name);
    } else if (!m_bNarrow && m_nameW) {
        WriteWide(m_file, m_line, m_module, m_level, L"<<", m_nameW);
    }
}
