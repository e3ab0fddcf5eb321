/*
 * Replaces the program's global operator new and delete by malloc and free; while a switch is on,
 * requests from a set size upwards are counted and throw bad_alloc.
 */
#include "support/RefusedMemory.h"

#include <cstdlib>
#include <new>

namespace refused {

std::atomic<bool> large { false };
std::atomic<std::size_t> from { std::size_t(1) << 20 };
std::atomic<int> count { 0 };

} // namespace refused

void *operator new(std::size_t n)
{
    if (n >= refused::from.load() && refused::large.load()) {
        ++refused::count;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for a failure here.
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    try {
        return ::operator new(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
