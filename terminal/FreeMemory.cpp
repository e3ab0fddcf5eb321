/*
 * Asks glibc to release free heap memory; on other platforms returnFreeMemory() does nothing.
 */
#include "FreeMemory.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX) && defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kivo {

void returnFreeMemory()
{
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace kivo
