// What the program asks of the operating system beyond Qt. Each platform has
// its own file, and CMake picks it: Platform_linux.cpp, Platform_unix.cpp
// (other POSIX systems), Platform_other.cpp; Platform_posix.cpp holds what
// every POSIX system shares.
#pragma once

#include <cstddef>

namespace kivo {

// Gives the heap pages that are free again back to the system. After the
// views are cleared most of the heap is free, but the allocator keeps it
// resident unless asked.
void returnFreeMemory();

// Called once at the start: a buffer of a megabyte or more, as a burst
// makes the library's queues hold, comes from pages of its own and goes back
// to the system when freed, rather than staying resident in a thread's heap.
void largeBuffersInPages();

// Pages of their own for a large buffer, which then grows without a second
// copy beside it in the heap. Only where pagesOfTheirOwn() says so; the
// others return null when the system has no memory left.
bool pagesOfTheirOwn();
void *mapPages(size_t size);
// Grows the pages at p from size to bigger, moving them if need be, keeping
// their contents; on failure p stays as it was.
void *growPages(void *p, size_t size, size_t bigger);
void unmapPages(void *p, size_t size);
// The size that mapped pages come in.
size_t pageSize();

// Sleeps of this thread end on time from now on, rather than late by the
// system's timer slack; returns what relaxSleeps() puts back, -1 for nothing.
long sharpenSleeps();
void relaxSleeps(long before);

} // namespace kivo
