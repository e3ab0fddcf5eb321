// Platforms whose driver counters are not read yet: no counters.
#include "LineCounters.h"

#include <QSerialPort>

namespace kivocom {

bool readDriverCounters(const QSerialPort &, LineCounters &)
{
    return false;
}

} // namespace kivocom
