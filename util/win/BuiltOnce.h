// A process-wide object of a module built at its first use, by whichever thread gets there
// first while any others wait: what a function-local static gives, through Win32's one-time
// initialization instead. The compiler guards a function-local static with a constructor through
// the toolchain's threads library, which keeps a record (an event and a thread handle) for each
// thread that passes a guard and a thread-local slot for the module, and gives neither back when
// the DLL is unloaded: a host that loads and unloads the DLL would lose a slot each time and end
// once a thousand are gone. Declare one constinit at namespace scope: constant-initialized, it is
// ready before any other file's static initialization runs, and it destroys what it built when
// the module's static objects go (at unload or exit).
#pragma once

#include <windows.h>

#include <new>

template <class T>
class CBuiltOnce {
public:
    // Built with T's default constructor.
    constexpr CBuiltOnce() = default;
    // Built from what `make` returns.
    constexpr explicit CBuiltOnce(T (*make)()) : m_make(make) {}
    ~CBuiltOnce() {
        if (m_built) Object()->~T();
    }
    CBuiltOnce(const CBuiltOnce&) = delete;
    CBuiltOnce& operator=(const CBuiltOnce&) = delete;

    T& Get() {
        ::InitOnceExecuteOnce(&m_once, &CBuiltOnce::Build, this, nullptr);
        return *Object();
    }

private:
    static BOOL CALLBACK Build(PINIT_ONCE, PVOID self, PVOID*) {
        auto* const once = static_cast<CBuiltOnce*>(self);
        if (once->m_make) {
            ::new (once->m_storage) T(once->m_make());
        } else {
            ::new (once->m_storage) T();
        }
        once->m_built = true;
        return TRUE;
    }
    T* Object() { return std::launder(reinterpret_cast<T*>(m_storage)); }

    INIT_ONCE m_once = INIT_ONCE_STATIC_INIT;
    T (*m_make)() = nullptr;
    bool m_built = false;  // written by the one builder before the others are let go
    alignas(T) unsigned char m_storage[sizeof(T)]{};
};
