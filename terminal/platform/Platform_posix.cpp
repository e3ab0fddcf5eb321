// What every POSIX system shares.
#include "platform/Platform.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kivo {

bool pagesOfTheirOwn()
{
    return true;
}

void *mapPages(size_t size)
{
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void unmapPages(void *p, size_t size)
{
    ::munmap(p, size);
}

size_t pageSize()
{
    static const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? size_t(size) : 4096;
}

} // namespace kivo
