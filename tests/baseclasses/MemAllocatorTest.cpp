// The base classes' allocator on its own: the sizes it grants, and the promises of GetBuffer to
// a streaming thread (it waits for a returned sample, Decommit ends the wait, NOWAIT never waits).
#include "ComPtr.h"
#include "MemAllocator.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

namespace {

constexpr DWORD kHangBoundMs = 20000;  // only a hang exceeds it
constexpr DWORD kStillWaitingMs = 100;

ComPtr<IMemAllocator> NewAllocator() {
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator(L"test allocator", nullptr, &hr);
    allocator->NonDelegatingAddRef();
    auto result = ComPtr<IMemAllocator>::Adopt(static_cast<IMemAllocator*>(allocator));
    EXPECT_EQ(hr, S_OK);
    return result;
}

ComPtr<IMemAllocator> CommittedAllocator(LONG buffers, LONG bytes) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ALLOCATOR_PROPERTIES request{buffers, bytes, 1, 0}, actual{};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
    return allocator;
}

// GetBuffer on a thread of its own, so the test can watch it wait.
class BlockedGetBuffer {
public:
    explicit BlockedGetBuffer(IMemAllocator* allocator)
        : m_thread([this, allocator] {
              m_result = allocator->GetBuffer(m_sample.Put(), nullptr, nullptr, 0);
              m_done.Set();
          }) {}
    ~BlockedGetBuffer() { m_thread.join(); }

    bool Returned(DWORD withinMs) { return m_done.Wait(withinMs); }
    HRESULT Result() const { return m_result; }
    IMediaSample* Sample() const { return m_sample.Get(); }

private:
    CAMEvent m_done{true};
    HRESULT m_result = E_FAIL;  // written by the thread before m_done is set
    ComPtr<IMediaSample> m_sample;
    std::thread m_thread;
};

}  // namespace

TEST(MemAllocator, GrantsSizesRoundedToTheAlignmentAndRefusesOnesThatCannotBeHeld) {
    struct Case {
        const char* what;
        ALLOCATOR_PROPERTIES request;
        HRESULT expected;
        LONG grantedBytes;  // when granted
    } cases[] = {
        {"no alignment asked: one", {2, 1920, 0, 0}, S_OK, 1920},
        {"prefix and data rounded up together", {1, 10, 8, 3}, S_OK, 13},
        {"largest buffer", {1, LONG_MAX, 1, 0}, S_OK, LONG_MAX},
        {"alignment not a power of two", {1, 10, 3, 0}, VFW_E_BADALIGN, 0},
        {"no buffers", {0, 10, 1, 0}, E_INVALIDARG, 0},
        {"negative prefix", {1, 10, 1, -1}, E_INVALIDARG, 0},
        {"prefix and data past a LONG", {1, LONG_MAX, 1, 1}, E_INVALIDARG, 0},
        {"rounding past a LONG", {1, LONG_MAX - 2, 16, 0}, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMemAllocator> allocator = NewAllocator();
        ALLOCATOR_PROPERTIES request = c.request, actual{};
        ASSERT_EQ(allocator->SetProperties(&request, &actual), c.expected);
        if (FAILED(c.expected)) continue;
        EXPECT_EQ(actual.cbBuffer, c.grantedBytes);
        EXPECT_EQ(actual.cBuffers, c.request.cBuffers);
    }
}

TEST(MemAllocator, CommitOfMoreMemoryThanCanBeHadFailsCleanly) {
    // About 2^61 bytes: past what any process can allocate, and past a 32-bit address space.
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ALLOCATOR_PROPERTIES request{LONG_MAX, 1 << 30, 1, 0}, actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY);
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST(MemAllocator, GetBufferWaitsForAReturnedSampleAndTakesIt) {
    ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 64);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(allocator->GetBuffer(held.Put(), nullptr, nullptr, 0), S_OK);
    IMediaSample* const only = held.Get();

    BlockedGetBuffer waiter(allocator.Get());
    EXPECT_FALSE(waiter.Returned(kStillWaitingMs));
    held.Reset();
    ASSERT_TRUE(waiter.Returned(kHangBoundMs));
    EXPECT_EQ(waiter.Result(), S_OK);
    EXPECT_EQ(waiter.Sample(), only);
}

TEST(MemAllocator, DecommitEndsAWaitingGetBufferAndFreesOnceTheLastSampleIsBack) {
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    {
        ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 64);
        ComPtr<IMediaSample> held;
        ASSERT_EQ(allocator->GetBuffer(held.Put(), nullptr, nullptr, 0), S_OK);
        {
            BlockedGetBuffer waiter(allocator.Get());
            EXPECT_FALSE(waiter.Returned(kStillWaitingMs));
            ASSERT_EQ(allocator->Decommit(), S_OK);
            ASSERT_TRUE(waiter.Returned(kHangBoundMs));
            EXPECT_EQ(waiter.Result(), VFW_E_NOT_COMMITTED);
            EXPECT_EQ(waiter.Sample(), nullptr);
        }
        // The sample handed out before Decommit points at live memory until it comes back.
        BYTE* data = nullptr;
        ASSERT_EQ(held->GetPointer(&data), S_OK);
        memset(data, 0xA5, static_cast<size_t>(held->GetSize()));
        held.Reset();
        // And the allocator serves again once committed again.
        ASSERT_EQ(allocator->Commit(), S_OK);
        ASSERT_EQ(allocator->GetBuffer(held.Put(), nullptr, nullptr, 0), S_OK);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

TEST(MemAllocator, NoWaitAnswersAtOnceWhenEverySampleIsOut) {
    ComPtr<IMemAllocator> allocator = CommittedAllocator(2, 64);
    ComPtr<IMediaSample> first, second, third;
    ASSERT_EQ(allocator->GetBuffer(first.Put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    ASSERT_EQ(allocator->GetBuffer(second.Put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(allocator->GetBuffer(third.Put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(third.Get(), nullptr);
}
