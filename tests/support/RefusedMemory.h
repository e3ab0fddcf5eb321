// Memory refused on purpose: a test program linked with kivo_refused_memory
// has an operator new that fails, as on a machine out of memory, for every
// allocation of refused::from bytes or more while refused::large is set.
#pragma once

#include <atomic>
#include <cstddef>

namespace refused {

extern std::atomic<bool> large;
extern std::atomic<std::size_t> from;
// How many allocations failed.
extern std::atomic<int> count;

} // namespace refused
