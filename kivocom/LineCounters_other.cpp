// Platforms whose driver counters are not read yet: no counters.
#include "LineCounters.h"

#include <QSerialPort>

#ifndef Q_OS_LINUX
namespace kivocom {

bool readDriverCounters(const QSerialPort &, LineCounters &)
{
    return false;
}

} // namespace kivocom
#endif
