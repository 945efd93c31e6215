// Enters a COM apartment on the calling thread for the life of the object, and leaves it only
// when the entry succeeded: a thread that already lives in another apartment keeps it.
#pragma once

#include <objbase.h>

class ComInit {
public:
    explicit ComInit(DWORD model = COINIT_MULTITHREADED) : m_hr(::CoInitializeEx(nullptr, model)) {}
    ~ComInit() {
        if (SUCCEEDED(m_hr)) ::CoUninitialize();
    }
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;

    HRESULT Result() const { return m_hr; }

private:
    const HRESULT m_hr;
};
