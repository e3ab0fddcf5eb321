// Platforms whose driver counters are not read yet: no counters.
#include "device/DriverCounters.h"

#include <QSerialPort>

namespace kivocom {

bool readDriverCounters(const QSerialPort &, LineCounters &)
{
    return false;
}

} // namespace kivocom
