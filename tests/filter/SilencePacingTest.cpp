// The pin's pacing on its own: its FillBuffer called on a thread of the test's, against a clock
// whose time only the test moves, with no graph around it. Shows when a buffer may leave and how
// promptly the waits end.
#include "FilterTestSupport.h"
#include "MemAllocator.h"
#include "Source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr DWORD kHangBoundMs = 20000;  // only a hang exceeds it

// The pin's class itself, with its protected parts in reach.
class PacingHarnessPin : public CQLSilenceSourceOutputPin {
public:
    using CQLSilenceSourceOutputPin::CQLSilenceSourceOutputPin;
    using CQLSilenceSourceOutputPin::FillBuffer;
    using CQLSilenceSourceOutputPin::LoseRunEvent;
    using CSourceStream::StopStreaming;
};

// A bare source to own the pin (pins enter and leave their filter's pin array).
class HarnessSource : public CSource {
public:
    explicit HarnessSource(HRESULT* phr) : CSource(L"pacing source", nullptr, CLSID_NULL, phr) {}
};

// One FillBuffer call on a thread of its own; Done once it has returned.
class FillCall {
public:
    FillCall(PacingHarnessPin* pin, IMediaSample* sample)
        : m_thread([this, pin, sample] {
              m_result.store(pin->FillBuffer(sample));
              m_done.store(true);
          }) {}
    ~FillCall() { m_thread.join(); }
    FillCall(const FillCall&) = delete;
    FillCall& operator=(const FillCall&) = delete;

    bool Done() const { return m_done.load(); }
    // True once the call has returned, within the timeout.
    bool WaitDone(DWORD timeoutMs) const {
        const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
        while (!Done()) {
            if (::GetTickCount64() > deadline) return false;
            ::Sleep(1);
        }
        return true;
    }
    HRESULT Result() const { return m_result.load(); }

private:
    std::atomic<bool> m_done{false};
    std::atomic<HRESULT> m_result{E_PENDING};
    std::thread m_thread;  // last: starts once the fields above exist
};

class SilencePacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        HRESULT hr = S_OK;
        auto* source = new HarnessSource(&hr);
        m_source = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(source));
        m_pin = new PacingHarnessPin(&hr, source, &m_clock);  // owned by the source from here
        ASSERT_EQ(hr, S_OK);
        m_pin->SetGraphClock(&m_clock);

        auto* allocator = new CMemAllocator(L"pacing allocator", nullptr, &hr);
        ASSERT_EQ(allocator->NonDelegatingQueryInterface(IID_IMemAllocator, m_allocator.PutVoid()),
                  S_OK);
        ALLOCATOR_PROPERTIES request{1, 1920, 1, 0}, granted{};
        ASSERT_EQ(m_allocator->SetProperties(&request, &granted), S_OK);
        ASSERT_EQ(m_allocator->Commit(), S_OK);
        ASSERT_EQ(m_allocator->GetBuffer(m_sample.Put(), nullptr, nullptr, 0), S_OK);
    }
    void TearDown() override {
        if (m_pin) m_pin->StopStreaming();
        m_sample = nullptr;
        if (m_allocator) m_allocator->Decommit();
        m_allocator = nullptr;
        m_source = nullptr;
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }

    static constexpr REFERENCE_TIME kClockAt = REFERENCE_TIME{3600} * 10'000'000;  // an hour in

    ManualClock m_clock;  // outlives the source, which the pin's clock choice points into
    ComPtr<IBaseFilter> m_source;
    PacingHarnessPin* m_pin = nullptr;  // owned by m_source
    ComPtr<IMemAllocator> m_allocator;
    ComPtr<IMediaSample> m_sample;
};

}  // namespace

// The wait for the first Run must see the Run when it comes, even without the event that
// normally tells it: the never-run hold lasts ten seconds, far longer than a Run may take to be
// noticed.
TEST_F(SilencePacingTest, RunIsSeenPromptlyWithoutARunEvent) {
    m_pin->LoseRunEvent();
    m_clock.Set(kClockAt);
    FillCall fill(m_pin, m_sample.Get());
    ::Sleep(100);  // waiting for its first Run
    ASSERT_FALSE(fill.Done());
    const ULONGLONG runAt = ::GetTickCount64();
    m_pin->Run(kClockAt - 10'000'000);  // the buffer is long due
    ASSERT_TRUE(fill.WaitDone(kHangBoundMs));
    EXPECT_LT(::GetTickCount64() - runAt, CQLSilenceSourceOutputPin::kRunWaitMs / 2);
    EXPECT_EQ(fill.Result(), S_OK);
}
