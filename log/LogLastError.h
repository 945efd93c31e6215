// Logs the calling thread's last Win32 error code with the system's text for it. Any thread.
#pragma once

// Level LOG_LEVEL_INFO. The last error is read before anything else can change it.
void LogLastError(const char* file, int line, const char* moduleTag);
