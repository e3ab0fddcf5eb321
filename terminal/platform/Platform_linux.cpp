// What only Linux has: mremap, glibc's malloc_trim, the timer slack.
#include "platform/Platform.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kivo {

void returnFreeMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

void largeBuffersInPages()
{
#ifdef __GLIBC__
    // A fixed threshold also ends glibc's own raising of it after each large
    // free, which is what lets burst buffers settle in a thread's heap, whose
    // top malloc_trim never gives back.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void *growPages(void *p, size_t size, size_t bigger)
{
    void *q = ::mremap(p, size, bigger, MREMAP_MAYMOVE);
    return q == MAP_FAILED ? nullptr : q;
}

long sharpenSleeps()
{
    const long before = ::prctl(PR_GET_TIMERSLACK);
    if (before >= 0)
        ::prctl(PR_SET_TIMERSLACK, 1);
    return before;
}

void relaxSleeps(long before)
{
    if (before >= 0)
        ::prctl(PR_SET_TIMERSLACK, before);
}

} // namespace kivo
