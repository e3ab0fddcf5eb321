// Platforms whose driver counters are not read yet: no counters.
#include "LineCounters.h"

#include <QtGlobal>

#ifndef Q_OS_LINUX
namespace kivocom {

bool readDriverCounters(intptr_t, LineCounters &)
{
    return false;
}

} // namespace kivocom
#endif
