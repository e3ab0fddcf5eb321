// Systems without POSIX: large buffers stay in the heap.
#include "platform/Platform.h"

namespace kivo {

void returnFreeMemory()
{
}

bool pagesOfTheirOwn()
{
    return false;
}

void *mapPages(size_t)
{
    return nullptr;
}

void *growPages(void *, size_t, size_t)
{
    return nullptr;
}

void unmapPages(void *, size_t)
{
}

size_t pageSize()
{
    return 4096;
}

long sharpenSleeps()
{
    return -1;
}

void relaxSleeps(long)
{
}

} // namespace kivo
