#include "baseclasses/MediaThreadPriority.h"

#include <atomic>

namespace {

std::atomic<bool> g_switchedOff{false};
std::atomic<MediaPrioritySystem*> g_replacement{nullptr};  // not owned

// avrt.dll is a system DLL from Windows Vista on. It is loaded at run time, from the system
// folder only, so that the module imports nothing beyond the DLLs every host already has and
// keeps working, at the fallback priority, where the task scheduling service is not offered.
class SystemMediaPriority final : public MediaPrioritySystem {
public:
    SystemMediaPriority()
        : m_avrt(::LoadLibraryExW(L"avrt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        if (!m_avrt) return;
        m_enter = reinterpret_cast<EnterFn>(
            reinterpret_cast<void*>(::GetProcAddress(m_avrt, "AvSetMmThreadCharacteristicsW")));
        m_leave = reinterpret_cast<LeaveFn>(
            reinterpret_cast<void*>(::GetProcAddress(m_avrt, "AvRevertMmThreadCharacteristics")));
    }
    ~SystemMediaPriority() override {
        if (m_avrt) ::FreeLibrary(m_avrt);
    }
    SystemMediaPriority(const SystemMediaPriority&) = delete;
    SystemMediaPriority& operator=(const SystemMediaPriority&) = delete;

    HANDLE EnterProAudioTask() override {
        if (!m_enter || !m_leave) return nullptr;
        DWORD taskIndex = 0;  // 0: a new task
        return m_enter(L"Pro Audio", &taskIndex);
    }
    void LeaveTask(HANDLE task) override {
        if (m_leave) m_leave(task);
    }
    int ThreadPriority() override { return ::GetThreadPriority(::GetCurrentThread()); }
    bool SetThreadPriority(int priority) override {
        return ::SetThreadPriority(::GetCurrentThread(), priority) != FALSE;
    }

private:
    using EnterFn = HANDLE(WINAPI*)(LPCWSTR task, LPDWORD taskIndex);
    using LeaveFn = BOOL(WINAPI*)(HANDLE task);

    HMODULE m_avrt;
    EnterFn m_enter = nullptr;
    LeaveFn m_leave = nullptr;
};

}  // namespace

CMediaThreadPriority::CMediaThreadPriority()
    : CMediaThreadPriority(g_replacement.load(std::memory_order_acquire), nullptr) {}

CMediaThreadPriority::CMediaThreadPriority(MediaPrioritySystem* replacement, std::nullptr_t)
    : m_own(replacement ? nullptr : std::make_unique<SystemMediaPriority>()),
      m_system(replacement ? *replacement : *m_own) {
    Ask();
}

CMediaThreadPriority::CMediaThreadPriority(MediaPrioritySystem& system) : m_system(system) {
    Ask();
}

void CMediaThreadPriority::Ask() {
    if (g_switchedOff.load(std::memory_order_acquire)) return;
    if ((m_task = m_system.EnterProAudioTask())) {
        m_held = Held::kProAudioTask;
        return;
    }
    const int previous = m_system.ThreadPriority();
    if (previous == THREAD_PRIORITY_ERROR_RETURN) return;
    if (!m_system.SetThreadPriority(THREAD_PRIORITY_TIME_CRITICAL)) return;
    m_previousPriority = previous;
    m_held = Held::kTimeCritical;
}

CMediaThreadPriority::~CMediaThreadPriority() {
    switch (m_held) {
        case Held::kProAudioTask:
            m_system.LeaveTask(m_task);
            break;
        case Held::kTimeCritical:
            m_system.SetThreadPriority(m_previousPriority);
            break;
        case Held::kNothing:
            break;
    }
}

void CMediaThreadPriority::SwitchOffForBenchmarks(bool off) {
    g_switchedOff.store(off, std::memory_order_release);
}

void CMediaThreadPriority::ReplaceSystemForTesting(MediaPrioritySystem* system) {
    g_replacement.store(system, std::memory_order_release);
}
