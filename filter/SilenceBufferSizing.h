// How many buffers of how many bytes the silence pin asks of an allocator, as plain functions:
// the rules that a host's suggestion (IAMBufferNegotiation) and the connection's request
// (DecideBufferSize) both keep. SilenceBufferSizing.cpp holds the pin's members that apply them,
// under the filter lock.
#pragma once

#include "baseclasses/MemAllocator.h"
#include "format/SilenceFormat.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace silencebuffers {

// Buffers asked for at the least behind a downstream pin that offers an allocator: see
// BuffersFor.
inline constexpr LONG kSharedAllocatorBuffers = 2;

// A request of at most kMaxAllocatorBytes in all and at most CMemAllocator::kMaxBuffers buffers:
// the bytes alone do not bound what tiny buffers cost, and the pin's own allocator, which it
// falls back on, grants no more.
constexpr bool FitsOneAllocator(uint64_t bytesPerBuffer, LONG buffers) {
    if (bytesPerBuffer == 0 || buffers <= 0 || buffers > CMemAllocator::kMaxBuffers) return false;
    return bytesPerBuffer <= kMaxAllocatorBytes / static_cast<uint64_t>(buffers);
}

// The buffers to ask of an allocator at connection: what a host suggested (one unless it asked
// for more), and at least kSharedAllocatorBuffers behind a downstream pin that offers an
// allocator. That allocator is shared: the filter behind that pin may draw buffers of its own
// from it while this pin still holds the one it delivered. Wine's Smart Tee, which its capture
// graph builder puts after a capture pin, does just that: it copies each sample it receives into
// another buffer of the same allocator before it lets the first go, so with one buffer the copy,
// and with it the stream and the graph's next state change, would wait forever. It draws from
// whichever allocator it is told of, so the pin's own, which the graph falls back on when the
// offered one is refused (DecideBufferSize), needs the same buffers.
constexpr LONG BuffersFor(LONG suggested, bool downstreamOffersAllocator) {
    if (!downstreamOffersAllocator) return suggested;
    return std::max(suggested, kSharedAllocatorBuffers);
}

}  // namespace silencebuffers
