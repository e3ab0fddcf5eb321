#include "platform/MemoryLimits.h"

namespace kivo {

// Not known here: the budget falls back to its fixed ceiling.
uint64_t physicalMemory()
{
    return 0;
}

uint64_t addressSpaceLimit()
{
    return 0;
}

} // namespace kivo
