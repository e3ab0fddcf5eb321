// POSIX systems other than Linux.
#include "platform/Platform.h"

#include <cstring>

namespace kivo {

void returnFreeMemory()
{
}

void largeBuffersInPages()
{
}

// No mremap: new pages, one copy, the old ones go at once.
void *growPages(void *p, size_t size, size_t bigger)
{
    void *q = mapPages(bigger);
    if (!q)
        return nullptr;
    std::memcpy(q, p, size);
    unmapPages(p, size);
    return q;
}

long sharpenSleeps()
{
    return -1;
}

void relaxSleeps(long)
{
}

} // namespace kivo
