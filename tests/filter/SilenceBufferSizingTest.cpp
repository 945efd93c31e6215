// The buffer-sizing rules on their own (filter/SilenceBufferSizing.h), checked as rules over many
// inputs; what the pin does with them at connection and on a host's suggestion is in
// CaptureInterfacesTest.cpp.
#include "filter/SilenceBufferSizing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using silencebuffers::BuffersFor;
using silencebuffers::FitsOneAllocator;
using silencebuffers::kSharedAllocatorBuffers;

constexpr uint64_t kFrameSizes[] = {1, 2, 4, 1920, 4096, 1u << 20, kMaxAllocatorBytes};
constexpr LONG kCounts[] = {
    -1, 0, 1, 2, 3, 512, CMemAllocator::kMaxBuffers, CMemAllocator::kMaxBuffers + 1};

}  // namespace

// A request fits exactly when it asks for something, at most kMaxBuffers buffers, and at most
// kMaxAllocatorBytes in all: what the pin's own allocator, the fallback, grants.
TEST(SilenceBufferSizing, ARequestFitsOnlyWithinOneAllocatorsBounds) {
    for (const uint64_t bytes : kFrameSizes) {
        for (const uint64_t extra : {uint64_t{0}, uint64_t{1}}) {
            for (const LONG buffers : kCounts) {
                const uint64_t size = bytes + extra;
                const bool inBounds = size > 0 && buffers > 0 &&
                                      buffers <= CMemAllocator::kMaxBuffers &&
                                      size * static_cast<uint64_t>(buffers) <= kMaxAllocatorBytes;
                EXPECT_EQ(FitsOneAllocator(size, buffers), inBounds) << size << " x " << buffers;
            }
        }
    }
    EXPECT_FALSE(FitsOneAllocator(0, 1));  // an empty buffer never moves the stream on
}

// The count asked is the host's suggestion, never less; behind a downstream pin that offers an
// allocator, at least kSharedAllocatorBuffers.
TEST(SilenceBufferSizing, BuffersAskedAreTheSuggestionOrEnoughToShare) {
    for (const LONG suggested : {LONG{1}, LONG{2}, LONG{3}, LONG{64}, CMemAllocator::kMaxBuffers}) {
        EXPECT_EQ(BuffersFor(suggested, false), suggested);
        EXPECT_GE(BuffersFor(suggested, true), suggested);
        EXPECT_GE(BuffersFor(suggested, true), kSharedAllocatorBuffers);
        if (suggested >= kSharedAllocatorBuffers) {
            EXPECT_EQ(BuffersFor(suggested, true), suggested);
        }
    }
}
