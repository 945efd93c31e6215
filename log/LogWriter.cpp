#include "Log.h"

// Placeholder bodies until the record writer lands: logging stays silent.
void LogWrite(const char*, int, const char*, int, const char*) {}
void LogWriteW(const char*, int, const char*, int, const wchar_t*) {}
void LogWriteFormat(const char*, int, const char*, int, const char*, ...) {}
void LogWriteFormatW(const char*, int, const char*, int, const wchar_t*, ...) {}
void LogInfo(const char*, int, const char*, const char*) {}
void LogInfoW(const char*, int, const char*, const wchar_t*) {}
void LogInfoFormat(const char*, int, const char*, const char*, ...) {}
void LogInfoFormatW(const char*, int, const char*, const wchar_t*, ...) {}
