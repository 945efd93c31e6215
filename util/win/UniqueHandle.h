// Owners for Win32 kernel handles and events; each closes its handle exactly once.
#pragma once

#include <windows.h>

#include <utility>

// Keeps null as the one empty state: INVALID_HANDLE_VALUE, which CreateFileW returns on failure,
// becomes null on entry, so the bool test and the close need a single comparison. Moving from an
// owner or calling Release leaves it null.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : m_h(IsValid(h) ? h : nullptr) {}
    UniqueHandle(UniqueHandle&& other) noexcept : m_h(std::exchange(other.m_h, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.m_h, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { Reset(); }

    HANDLE Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }
    HANDLE Release() { return std::exchange(m_h, nullptr); }
    void Reset(HANDLE h = nullptr) {
        // h must not be the handle already held: it would be closed here yet stay stored.
        if (HANDLE old = std::exchange(m_h, IsValid(h) ? h : nullptr)) ::CloseHandle(old);
    }

private:
    static bool IsValid(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }
    HANDLE m_h = nullptr;
};

// An unnamed Win32 event.
class CAMEvent {
public:
    // Starts unsignalled. With the default auto-reset, a successful wait consumes the signal.
    explicit CAMEvent(bool manualReset = false)
        : m_event(::CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    HANDLE Handle() const { return m_event.Get(); }
    explicit operator bool() const { return static_cast<bool>(m_event); }
    void Set() { ::SetEvent(m_event.Get()); }
    void Reset() { ::ResetEvent(m_event.Get()); }
    // True when the event was signalled within the timeout.
    bool Wait(DWORD timeoutMs = INFINITE) {
        // A failed wait also gives false, so an event that could not be created returns at once,
        // even with INFINITE.
        return ::WaitForSingleObject(m_event.Get(), timeoutMs) == WAIT_OBJECT_0;
    }
    bool Check() { return Wait(0); }

private:
    UniqueHandle m_event;
};
