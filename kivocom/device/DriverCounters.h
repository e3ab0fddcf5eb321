// The counters a serial driver keeps for a device, read where the platform
// has them.
#pragma once

#include "core/LineCounters.h"

class QSerialPort;

namespace kivocom {

// The driver's counters of the device port has open. False when it is not
// open, or where the device or the platform keeps none (a pseudo-terminal).
bool readDriverCounters(const QSerialPort &port, LineCounters &out);

} // namespace kivocom
