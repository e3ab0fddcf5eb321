/*
 * Gets the machine's memory as page count times page size, and the process's limit from getrlimit;
 * a failed call or an unlimited RLIMIT_AS becomes 0.
 */
#include "platform/MemoryLimits.h"

#include <sys/resource.h>
#include <unistd.h>

namespace kivo {

uint64_t physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

uint64_t addressSpaceLimit()
{
    rlimit r {};
    if (::getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return 0;
    return static_cast<uint64_t>(r.rlim_cur);
}

} // namespace kivo
