// CMediaThreadPriority: while it lives, the thread that made it runs at the priority a media
// thread asks for: the system's multimedia scheduling as a "Pro Audio" task (avrt.dll), or,
// where that is refused or absent, THREAD_PRIORITY_TIME_CRITICAL. It gives back what it got when
// it goes. Made and destroyed on the thread it raises (a streaming thread, for its whole life).
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>

// The system calls the priority is asked and given back with; the real ones by default, a
// recording fake in tests.
class MediaPrioritySystem {
public:
    virtual ~MediaPrioritySystem() = default;
    // Joins the calling thread to the "Pro Audio" task; null when refused or not offered.
    virtual HANDLE EnterProAudioTask() = 0;
    virtual void LeaveTask(HANDLE task) = 0;
    virtual int ThreadPriority() = 0;  // of the calling thread
    virtual bool SetThreadPriority(int priority) = 0;
};

class CMediaThreadPriority {
public:
    enum class Held { kNothing, kProAudioTask, kTimeCritical };

    CMediaThreadPriority();
    // `system` is not owned and must outlive this object.
    explicit CMediaThreadPriority(MediaPrioritySystem& system);
    ~CMediaThreadPriority();
    CMediaThreadPriority(const CMediaThreadPriority&) = delete;
    CMediaThreadPriority& operator=(const CMediaThreadPriority&) = delete;

    Held What() const { return m_held; }

    // For benchmarks that compare a stream with and without the raised priority: objects made
    // while switched off ask for nothing. Any thread.
    static void SwitchOffForBenchmarks(bool off);
    // For tests: objects made with the default constructor from now on call `system` (not
    // owned; it must outlive them) instead of the real calls, until called with null.
    static void ReplaceSystemForTesting(MediaPrioritySystem* system);

private:
    // The replacement when there is one, else the real calls of an object of its own.
    CMediaThreadPriority(MediaPrioritySystem* replacement, std::nullptr_t);
    void Ask();

    std::unique_ptr<MediaPrioritySystem> m_own;  // the real calls, when none were given
    MediaPrioritySystem& m_system;
    Held m_held = Held::kNothing;
    HANDLE m_task = nullptr;                          // the task joined; left in the destructor
    int m_previousPriority = THREAD_PRIORITY_NORMAL;  // put back when it was raised
};
