// The base classes' allocator on its own: the sizes it grants, the promises of GetBuffer to
// a streaming thread (it waits for a returned sample, Decommit ends the wait, NOWAIT never waits),
// and the task memory its samples hold.
#include "util/win/ComPtr.h"
#include "tests/common/HangBound.h"
#include "baseclasses/MediaType.h"
#include "baseclasses/MemAllocator.h"
#include "util/win/UniqueHandle.h"

#include <uuids.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using qltest::kHangBoundMs;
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

// Counts the COM task-memory blocks allocated while it is registered and not yet freed. It is
// never deleted: COM keeps a spy that still has live blocks after it was revoked.
class TaskMemorySpy : public IMallocSpy {
public:
    static TaskMemorySpy* Register() {
        auto* spy = new TaskMemorySpy;
        EXPECT_EQ(::CoRegisterMallocSpy(spy), S_OK);
        return spy;
    }
    static void Revoke() { ::CoRevokeMallocSpy(); }
    long Live() const { return m_live.load(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMallocSpy) {
            *ppv = static_cast<IMallocSpy*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T bytes) override { return bytes; }
    STDMETHODIMP_(void*) PostAlloc(void* actual) override {
        if (actual) ++m_live;
        return actual;
    }
    STDMETHODIMP_(void*) PreFree(void* request, BOOL spied) override {
        if (request && spied) --m_live;
        return request;
    }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T)
    PreRealloc(void* request, SIZE_T bytes, void** newRequest, BOOL) override {
        *newRequest = request;
        return bytes;
    }
    STDMETHODIMP_(void*) PostRealloc(void* actual, BOOL) override { return actual; }
    STDMETHODIMP_(void*) PreGetSize(void* request, BOOL) override { return request; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    STDMETHODIMP_(void*) PreDidAlloc(void* request, BOOL) override { return request; }
    STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}

private:
    TaskMemorySpy() = default;
    ~TaskMemorySpy() = default;
    std::atomic<long> m_live{0};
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
        {"the most buffers", {65536, 4, 1, 0}, S_OK, 4},
        {"no buffers", {0, 10, 1, 0}, E_INVALIDARG, 0},
        {"one buffer more than the most", {65537, 4, 1, 0}, E_INVALIDARG, 0},
        {"the largest count", {LONG_MAX, 1, 1, 0}, E_INVALIDARG, 0},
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
    // The most buffers of the largest size, about 2^47 bytes: past what any process can
    // allocate, and past a 32-bit address space.
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ALLOCATOR_PROPERTIES request{CMemAllocator::kMaxBuffers, LONG_MAX, 1, 0}, actual{};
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

// A downstream filter may attach a media type to a sample it was handed (a format change it
// announces upstream). The sample owns that copy, in task memory, however its life ends: handed
// out again, or freed by the allocator at Decommit or with the allocator itself.
TEST(MemAllocator, AMediaTypeSetOnASampleIsFreedWithTheSample) {
    CMediaType type;
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    const BYTE format[18] = {1, 0, 2, 0};
    ASSERT_TRUE(type.SetFormat(format, sizeof(format)));
    struct Case {
        const char* what;
        std::function<void(ComPtr<IMemAllocator>&)> end;  // after the sample came back
    } cases[] = {
        {"handed out again",
         [](ComPtr<IMemAllocator>& allocator) {
             ComPtr<IMediaSample> again;
             ASSERT_EQ(allocator->GetBuffer(again.Put(), nullptr, nullptr, 0), S_OK);
             AM_MEDIA_TYPE* none = nullptr;
             EXPECT_EQ(again->GetMediaType(&none), S_FALSE);
         }},
        {"the allocator decommits",
         [](ComPtr<IMemAllocator>& allocator) { ASSERT_EQ(allocator->Decommit(), S_OK); }},
        {"the allocator is released while committed",
         [](ComPtr<IMemAllocator>& allocator) { allocator.Reset(); }},
    };
    TaskMemorySpy* spy = TaskMemorySpy::Register();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 64);
        const long before = spy->Live();
        {
            ComPtr<IMediaSample> sample;
            ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
            ASSERT_EQ(sample->SetMediaType(&type), S_OK);
            ASSERT_EQ(sample->SetMediaType(&type), S_OK);  // replaces the first copy
            EXPECT_EQ(spy->Live() - before, 2) << "the type and its format block";
        }
        c.end(allocator);
        EXPECT_EQ(spy->Live() - before, 0);
    }
    TaskMemorySpy::Revoke();
}
