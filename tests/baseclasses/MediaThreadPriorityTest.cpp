// The streaming thread's priority: what CMediaThreadPriority asks for and gives back with each
// answer the system may give, the real calls leaving a thread as they found it, and a stream
// paced in real time asking on its own thread once per start and giving it all back by the time
// Stop returns; a stream that is not paced asks nothing. Also when the process's choice of
// deadline wait is made: not when a waiter is made, but before a paced stream's first buffer.
#include "tests/baseclasses/TestSink.h"
#include "tests/baseclasses/TestSource.h"
#include "tests/common/GraphHelpers.h"
#include "tests/common/HangBound.h"
#include "baseclasses/DeadlineWait.h"
#include "baseclasses/MediaThreadPriority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qltest::kHangBoundMs;
using Held = CMediaThreadPriority::Held;

// Answers as told and records each call, with the thread that made it.
class FakeSystem final : public MediaPrioritySystem {
public:
    struct Answers {
        bool task;         // the task is granted
        int priority;      // what ThreadPriority reads
        bool setPriority;  // SetThreadPriority succeeds
    };
    struct Call {
        std::string what;  // "enter", "leave", "get", "set"
        intptr_t value;    // the task handle, or the priority set
        DWORD thread;
    };

    explicit FakeSystem(Answers answers) : m_answers(answers) {}

    HANDLE EnterProAudioTask() override {
        const intptr_t task = m_answers.task ? ++m_nextTask : 0;
        Record("enter", task);
        return reinterpret_cast<HANDLE>(task);
    }
    void LeaveTask(HANDLE task) override { Record("leave", reinterpret_cast<intptr_t>(task)); }
    int ThreadPriority() override {
        Record("get", m_answers.priority);
        return m_answers.priority;
    }
    bool SetThreadPriority(int priority) override {
        Record("set", priority);
        return m_answers.setPriority;
    }
    std::vector<Call> Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::string Names() {
        std::string names;
        for (const Call& call : Calls()) names += (names.empty() ? "" : " ") + call.what;
        return names;
    }

private:
    void Record(const char* what, intptr_t value) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({what, value, ::GetCurrentThreadId()});
    }

    const Answers m_answers;
    std::atomic<intptr_t> m_nextTask{0x40};
    std::mutex m_mutex;
    std::vector<Call> m_calls;  // guarded by m_mutex
};

struct PriorityCase {
    const char* name;
    FakeSystem::Answers answers;
    bool switchedOff;
    Held held;
    const char* callsWhileHeld;  // the calls the object made when it was made
    const char* callsInAll;      // and once it went
};

const PriorityCase kPriorityCases[] = {
    {"TaskGranted",
     {true, THREAD_PRIORITY_NORMAL, true},
     false,
     Held::kProAudioTask,
     "enter",
     "enter leave"},
    {"TaskRefusedPriorityRaised",
     {false, THREAD_PRIORITY_ABOVE_NORMAL, true},
     false,
     Held::kTimeCritical,
     "enter get set",
     "enter get set set"},
    {"TaskRefusedPriorityRefused",
     {false, THREAD_PRIORITY_NORMAL, false},
     false,
     Held::kNothing,
     "enter get set",
     "enter get set"},
    {"TaskRefusedPriorityUnreadable",
     {false, THREAD_PRIORITY_ERROR_RETURN, true},
     false,
     Held::kNothing,
     "enter get",
     "enter get"},
    {"SwitchedOff", {true, THREAD_PRIORITY_NORMAL, true}, true, Held::kNothing, "", ""},
};

class SwitchOff {
public:
    explicit SwitchOff(bool off) { CMediaThreadPriority::SwitchOffForBenchmarks(off); }
    ~SwitchOff() { CMediaThreadPriority::SwitchOffForBenchmarks(false); }
};

}  // namespace

// Each answer the system may give: what is held, and that exactly what was got is given back
// (the task joined is the task left; a raised priority goes back to the one read before).
TEST(MediaThreadPriority, GivesBackExactlyWhatItGot) {
    for (const PriorityCase& c : kPriorityCases) {
        SCOPED_TRACE(c.name);
        FakeSystem system(c.answers);
        {
            SwitchOff off(c.switchedOff);
            CMediaThreadPriority priority(system);
            EXPECT_EQ(priority.What(), c.held);
            EXPECT_EQ(system.Names(), c.callsWhileHeld);
        }
        EXPECT_EQ(system.Names(), c.callsInAll);
        const std::vector<FakeSystem::Call> calls = system.Calls();
        if (c.held == Held::kProAudioTask) {
            EXPECT_EQ(calls.back().value, calls.front().value) << "another task was left";
        }
        if (c.held == Held::kTimeCritical) {
            EXPECT_EQ(calls[2].value, THREAD_PRIORITY_TIME_CRITICAL);
            EXPECT_EQ(calls.back().value, c.answers.priority) << "the priority was not put back";
        }
    }
}

// With the system's own calls, something is granted (the task, or the fallback priority a
// thread may always give itself), and the thread is left at the priority it had.
TEST(MediaThreadPriority, TheSystemsCallsLeaveTheThreadAsTheyFoundIt) {
    for (const int before : {THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_BELOW_NORMAL}) {
        SCOPED_TRACE(before);
        int during = 0, after = 0;
        Held held = Held::kNothing;
        std::thread thread([&] {
            ::SetThreadPriority(::GetCurrentThread(), before);
            {
                CMediaThreadPriority priority;
                held = priority.What();
                during = ::GetThreadPriority(::GetCurrentThread());
            }
            after = ::GetThreadPriority(::GetCurrentThread());
        });
        thread.join();
        EXPECT_NE(held, Held::kNothing);
        if (held == Held::kTimeCritical) {
            EXPECT_EQ(during, THREAD_PRIORITY_TIME_CRITICAL);
        }
        EXPECT_EQ(after, before);
    }
}

namespace {

class StreamPriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        CMediaThreadPriority::ReplaceSystemForTesting(&m_system);
        m_source = new CTestSource;
        m_filter = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(m_source));
        ASSERT_EQ(m_graph->Build(m_filter.Get(), &m_collector), S_OK);
    }
    void TearDown() override {
        m_graph->Stop();
        m_graph.reset();
        m_filter = nullptr;
        CMediaThreadPriority::ReplaceSystemForTesting(nullptr);
    }
    // One start: run until a buffer arrived, then stop.
    void RunOnce() {
        const size_t before = m_collector.Count();
        ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
        ASSERT_TRUE(m_collector.WaitFor(before + 1, kHangBoundMs));
        ASSERT_EQ(m_graph->Stop(), S_OK);
    }

    FakeSystem m_system{{true, THREAD_PRIORITY_NORMAL, true}};
    ComInit m_com;
    std::unique_ptr<TestGraph> m_graph = std::make_unique<TestGraph>();
    CTestSource* m_source = nullptr;  // kept alive by m_filter
    ComPtr<IBaseFilter> m_filter;
    SampleCollector m_collector;
};

}  // namespace

// Each start of a paced stream joins the task on its streaming thread, and has left that same
// task by the time Stop returns: nothing is held between starts.
TEST_F(StreamPriorityTest, APacedStreamAsksOnItsThreadAndGivesItBackByStop) {
    m_source->Stream()->PaceInRealTime();
    constexpr size_t kStarts = 3;
    for (size_t start = 0; start < kStarts; ++start) {
        RunOnce();
        const std::vector<FakeSystem::Call> calls = m_system.Calls();
        ASSERT_EQ(calls.size(), 2u * (start + 1)) << m_system.Names();
        const FakeSystem::Call& enter = calls[2 * start];
        const FakeSystem::Call& leave = calls[2 * start + 1];
        EXPECT_EQ(enter.what, "enter");
        EXPECT_EQ(leave.what, "leave");
        EXPECT_EQ(leave.value, enter.value);
        EXPECT_EQ(enter.thread, m_source->Stream()->FillingThread());
        EXPECT_EQ(leave.thread, enter.thread);
    }
}

TEST_F(StreamPriorityTest, AStreamNotPacedAsksNothing) {
    RunOnce();
    RunOnce();
    EXPECT_EQ(m_system.Names(), "");
}

// The start's timing of the ways of waiting is not made with a waiter: one made before it waits
// in the fallback, never early, and follows the process's way once chosen. A paced stream's
// first buffer finds the choice made. (The choice is once per process: skipped where an earlier
// case of the same process made it.)
TEST_F(StreamPriorityTest, TheWaitIsChosenBeforeAPacedStreamsFirstBufferNotBefore) {
    if (CDeadlineWait::ProcessChoiceMade()) GTEST_SKIP() << "the process chose before this case";
    CDeadlineWait early;
    EXPECT_EQ(early.Mechanism(), WaitMechanism::kCoarseAndSpin);
    LARGE_INTEGER frequency, before, after;
    ::QueryPerformanceFrequency(&frequency);
    for (const REFERENCE_TIME duration : {REFERENCE_TIME{0}, REFERENCE_TIME{20000}}) {
        ::QueryPerformanceCounter(&before);
        EXPECT_FALSE(early.WaitFor(duration, early.Epoch()));
        ::QueryPerformanceCounter(&after);
        EXPECT_GE((after.QuadPart - before.QuadPart) * 10'000'000, duration * frequency.QuadPart);
    }
    RunOnce();  // not paced
    EXPECT_FALSE(CDeadlineWait::ProcessChoiceMade());

    m_source->Stream()->PaceInRealTime();
    RunOnce();
    EXPECT_EQ(m_source->Stream()->ChoiceMadeAtFirstFill(), 1);
    EXPECT_TRUE(CDeadlineWait::ProcessChoiceMade());
    EXPECT_FALSE(early.WaitFor(20000, early.Epoch()));
    EXPECT_EQ(early.Mechanism(), CDeadlineWait::ProcessMechanism());
    EXPECT_EQ(CDeadlineWait().Mechanism(), CDeadlineWait::ProcessMechanism());
}
