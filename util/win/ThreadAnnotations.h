// Lock annotations that clang's thread-safety analysis (-Wthread-safety) checks at compile time:
// which lock guards a field, which lock a function needs held or must not hold, which functions
// take and release one. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QL_THREAD_ANNOTATION(x)
#endif

// On a class: objects of it are locks.
#define CAPABILITY(name) QL_THREAD_ANNOTATION(capability(name))
// On a class: an RAII holder that takes a lock in its constructor and releases it when it goes.
#define SCOPED_CAPABILITY QL_THREAD_ANNOTATION(scoped_lockable)

// On a field: read or written only while the lock is held.
#define GUARDED_BY(lock) QL_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer field: what it points to is read or written only while the lock is held.
#define PT_GUARDED_BY(lock) QL_THREAD_ANNOTATION(pt_guarded_by(lock))

// On a function: its caller holds the locks.
#define REQUIRES(...) QL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: its caller does not hold the locks (the function takes them itself).
#define EXCLUDES(...) QL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it takes the locks (no argument: the object itself, for a lock's methods).
#define ACQUIRE(...) QL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// On a function: it releases the locks.
#define RELEASE(...) QL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a function: it returns (a pointer or reference to) that lock, so callers may name the lock
// through the accessor.
#define RETURN_CAPABILITY(lock) QL_THREAD_ANNOTATION(lock_returned(lock))

// On a function: its body is not checked. Only with a comment saying which pattern the analysis
// cannot follow there.
#define NO_THREAD_SAFETY_ANALYSIS QL_THREAD_ANNOTATION(no_thread_safety_analysis)
