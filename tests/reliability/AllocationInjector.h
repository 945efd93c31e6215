// Replaces every form of the global operator new and delete of this executable with one that
// counts live blocks and, while armed on one thread, fails that thread's n-th allocation: the
// throwing forms raise std::bad_alloc, the nothrow forms return null. Armed and read by the test
// thread; any thread may allocate.
#pragma once

#include <cstddef>

namespace oom {

// Blocks handed out by operator new and not yet deleted, all threads together.
long LiveBlocks();

// Arms the injector on the calling thread for its lifetime: the failAt-th allocation of this
// thread fails (1 is the next one); 0 fails none and only counts.
class Injection {
public:
    explicit Injection(size_t failAt);
    ~Injection();
    Injection(const Injection&) = delete;
    Injection& operator=(const Injection&) = delete;

    // Allocations the armed thread asked for so far, the failed one included.
    size_t Allocations() const;
    // Whether the chosen allocation was reached (and failed).
    bool Failed() const;
    // Allocations made by other threads while armed: they are neither counted nor failed.
    size_t OtherThreadAllocations() const;
};

}  // namespace oom
