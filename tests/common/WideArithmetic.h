// Exact a x b / divisor for the tests' reference values, in 128-bit arithmetic made of two 64-bit
// halves: the compilers' 128-bit integer types do not exist on every target (32-bit x86 has
// none). Slow and plain on purpose, so that it can be trusted as the reference.
#pragma once

#include <cstdint>

namespace qltest {

struct UInt128 {
    uint64_t high;
    uint64_t low;
};

// The full product of two 64-bit values, from four 32 x 32-bit partial products.
constexpr UInt128 Multiply(uint64_t a, uint64_t b) {
    const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    const uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const uint64_t lowLow = aLow * bLow;
    const uint64_t highLow = aHigh * bLow;
    const uint64_t lowHigh = aLow * bHigh;
    const uint64_t highHigh = aHigh * bHigh;
    // The middle column, with the carry out of the low half; none of these sums overflows.
    const uint64_t middle = (lowLow >> 32) + (highLow & 0xFFFFFFFFu) + (lowHigh & 0xFFFFFFFFu);
    return {highHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32),
            (middle << 32) | (lowLow & 0xFFFFFFFFu)};
}

// floor(value / divisor) by long division one bit at a time; UINT64_MAX when the quotient does
// not fit in 64 bits. divisor must not be 0.
constexpr uint64_t DivideSaturated(UInt128 value, uint64_t divisor) {
    if (value.high >= divisor) return UINT64_MAX;
    // The running remainder stays below the divisor, so remainder x 2 + 1 needs at most 65 bits:
    // the bit shifted out of the top is kept in `carry`.
    uint64_t remainder = value.high;
    uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool carry = (remainder >> 63) != 0;
        remainder = (remainder << 1) | ((value.low >> bit) & 1u);
        quotient <<= 1;
        if (carry || remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1u;
        }
    }
    return quotient;
}

// floor(a x b / divisor), exact over the whole 64-bit range; UINT64_MAX past it.
constexpr uint64_t MulDivSaturated(uint64_t a, uint64_t b, uint64_t divisor) {
    return DivideSaturated(Multiply(a, b), divisor);
}

}  // namespace qltest
