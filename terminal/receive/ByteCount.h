// Counts over a run of received bytes, eight at a time in one 64-bit word:
// the receive stores sweep every byte that comes, and a test per byte costs
// more than the rest of their work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kivo::bytecount {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// The high bit of each byte of x set where that byte is at least c (1..128).
constexpr uint64_t atLeast(uint64_t x, unsigned c)
{
    return (((x & ~kHigh) + (128U - c) * kOnes) | x) & kHigh;
}
// The high bit of each byte of x set where that byte is zero.
constexpr uint64_t zeros(uint64_t x)
{
    return ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
}
// How many bytes of flags (high bits only) are set.
constexpr unsigned flagged(uint64_t flags)
{
    return static_cast<unsigned>(((flags >> 7) * kOnes) >> 56);
}

inline uint64_t word(const uint8_t *p)
{
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// How many of p[0..n) are 10 or 0.
inline size_t linefeedsAndZeros(const uint8_t *p, size_t n)
{
    size_t count = 0;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const uint64_t x = word(p + k);
        count += flagged(zeros(x) | zeros(x ^ (10 * kOnes)));
    }
    for (; k < n; ++k)
        count += static_cast<size_t>(p[k] == 10) + static_cast<size_t>(p[k] == 0);
    return count;
}

// The characters of p[0..n) written as decimal values, each followed by a
// blank ("7 ", "42 ", "255 ").
inline size_t decimalWidth(const uint8_t *p, size_t n)
{
    size_t width = 2 * n;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const uint64_t x = word(p + k);
        width += flagged(atLeast(x, 10)) + flagged(atLeast(x, 100));
    }
    for (; k < n; ++k)
        width += static_cast<size_t>(p[k] >= 10) + static_cast<size_t>(p[k] >= 100);
    return width;
}

} // namespace kivo::bytecount
