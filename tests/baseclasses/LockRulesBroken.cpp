// Built only by ThreadSafety.BrokenLockRulesFailTheClangBuild, which expects clang to refuse it:
// each member function breaks one locking rule. Were the lock annotations to expand to nothing
// under clang, this would build, and every other finding of the analysis would be lost unseen.
#include "util/win/CritSec.h"

namespace {

class CCounter {
public:
    int ReadWithoutTheLock() { return m_value; }
    void CallWithoutTheLock() { Increment(); }
    void WaitWithoutTheLock() { m_changed.Wait(m_lock); }

private:
    void Increment() REQUIRES(m_lock) { ++m_value; }

    CCritSec m_lock;
    CConditionVariable m_changed;
    int m_value GUARDED_BY(m_lock) = 0;
};

}  // namespace

int UseTheBrokenCounter() {
    CCounter counter;
    counter.CallWithoutTheLock();
    counter.WaitWithoutTheLock();
    return counter.ReadWithoutTheLock();
}
