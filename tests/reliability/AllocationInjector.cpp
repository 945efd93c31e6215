/*
 * Routes the global operator new and delete forms below through one pair of helpers, Allocate and
 * Free, built on the C runtime's malloc and _aligned_malloc. Allocate first asks ShouldFail, which
 * compares the calling thread with the armed one and numbers its requests, and then adds the block
 * to the live count that Free lowers. Injection objects hold no state of their own: the
 * constructor resets the shared atomics and arms the calling thread, the destructor disarms it.
 * The live count runs on whether or not a thread is armed and is not reset by an Injection.
 */
#include "tests/reliability/AllocationInjector.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// All relaxed: the armed thread is the only one that counts, and the test reads the counts on
// that same thread; the live count is only compared while no other thread allocates.
std::atomic<long> g_liveBlocks{0};
std::atomic<DWORD> g_armedThread{0};  // 0 while disarmed
std::atomic<size_t> g_failAt{0};
std::atomic<size_t> g_allocations{0};
std::atomic<bool> g_failed{false};
std::atomic<size_t> g_otherThreadAllocations{0};

// True when this allocation is the one chosen to fail.
bool ShouldFail() {
    const DWORD armed = g_armedThread.load(std::memory_order_relaxed);
    if (armed == 0) return false;
    if (armed != ::GetCurrentThreadId()) {
        g_otherThreadAllocations.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Numbering starts at 1: with failAt 3, the third request finds 2 in the counter, gets n = 3
    // and fails, while the fourth gets n = 4 and goes through. A failAt of 0 matches no request.
    const size_t n = g_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n != g_failAt.load(std::memory_order_relaxed)) return false;
    g_failed.store(true, std::memory_order_relaxed);
    return true;
}

void* Allocate(size_t size, size_t alignment) {
    if (ShouldFail()) return nullptr;
    // malloc may return null for zero bytes, which the throwing forms would take for a failure;
    // operator new must give a non-null pointer on success.
    if (size == 0) size = 1;
    void* block = alignment > alignof(std::max_align_t) ? _aligned_malloc(size, alignment)
                                                        : std::malloc(size);
    if (block) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

// Throws for an injected failure and for real exhaustion alike, without calling a new-handler
// first.
void* AllocateOrThrow(size_t size, size_t alignment) {
    void* block = Allocate(size, alignment);
    if (!block) throw std::bad_alloc();
    return block;
}

// The alignment must be the one given to Allocate, since it alone decides which runtime function
// releases the block: memory from _aligned_malloc must go to _aligned_free. Null returns before
// the count is touched, as it never raised it.
void Free(void* block, size_t alignment) {
    if (!block) return;
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    if (alignment > alignof(std::max_align_t)) {
        _aligned_free(block);
    } else {
        std::free(block);
    }
}

// Equal to the threshold, not above it, so the forms without an alignment argument use malloc and
// free.
constexpr size_t kPlain = alignof(std::max_align_t);

}  // namespace

namespace oom {

long LiveBlocks() {
    return g_liveBlocks.load(std::memory_order_relaxed);
}

Injection::Injection(size_t failAt) {
    g_allocations.store(0, std::memory_order_relaxed);
    g_failed.store(false, std::memory_order_relaxed);
    g_otherThreadAllocations.store(0, std::memory_order_relaxed);
    g_failAt.store(failAt, std::memory_order_relaxed);
    // Stored after the resets, so this thread's numbering begins from fresh values. As the state
    // is shared, a second Injection would restart the counts, and the first one destroyed would
    // disarm both.
    g_armedThread.store(::GetCurrentThreadId(), std::memory_order_relaxed);
}

Injection::~Injection() {
    g_armedThread.store(0, std::memory_order_relaxed);
}

size_t Injection::Allocations() const {
    return g_allocations.load(std::memory_order_relaxed);
}

bool Injection::Failed() const {
    return g_failed.load(std::memory_order_relaxed);
}

size_t Injection::OtherThreadAllocations() const {
    return g_otherThreadAllocations.load(std::memory_order_relaxed);
}

}  // namespace oom

// Every replaceable form, so that no allocation of the code under test escapes the count.
void* operator new(size_t size) {
    return AllocateOrThrow(size, kPlain);
}
void* operator new[](size_t size) {
    return AllocateOrThrow(size, kPlain);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kPlain);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kPlain);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<size_t>(alignment));
}

void operator delete(void* block) noexcept {
    Free(block, kPlain);
}
void operator delete[](void* block) noexcept {
    Free(block, kPlain);
}
void operator delete(void* block, size_t) noexcept {
    Free(block, kPlain);
}
void operator delete[](void* block, size_t) noexcept {
    Free(block, kPlain);
}
// The language calls the nothrow deletes when a constructor throws after a nothrow new, so they
// must lower the live count too.
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Free(block, kPlain);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Free(block, kPlain);
}
void operator delete(void* block, std::align_val_t alignment) noexcept {
    Free(block, static_cast<size_t>(alignment));
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
    Free(block, static_cast<size_t>(alignment));
}
void operator delete(void* block, size_t, std::align_val_t alignment) noexcept {
    Free(block, static_cast<size_t>(alignment));
}
void operator delete[](void* block, size_t, std::align_val_t alignment) noexcept {
    Free(block, static_cast<size_t>(alignment));
}
void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    Free(block, static_cast<size_t>(alignment));
}
void operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    Free(block, static_cast<size_t>(alignment));
}
