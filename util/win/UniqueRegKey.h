// Owner of one open registry key; closes it exactly once.
#pragma once

#include <windows.h>

#include <utility>

class UniqueRegKey {
public:
    UniqueRegKey() = default;
    UniqueRegKey(const UniqueRegKey&) = delete;
    UniqueRegKey& operator=(const UniqueRegKey&) = delete;
    ~UniqueRegKey() { Reset(); }

    HKEY Get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }
    // For the call that opens or creates the key; a key held before is closed first.
    HKEY* Put() {
        Reset();
        return &m_key;
    }
    void Reset() {
        if (m_key) ::RegCloseKey(std::exchange(m_key, nullptr));
    }

private:
    HKEY m_key = nullptr;
};
