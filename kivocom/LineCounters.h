// What a serial driver counts on a port: changes of the input lines, bytes,
// line errors and breaks. Counters wrap at 2^32, as the drivers' own do.
#pragma once

#include <cstdint>

class QSerialPort;

namespace kivocom {

struct LineCounters {
    uint32_t cts = 0, dsr = 0, ri = 0, dcd = 0; // changes of the input lines
    uint32_t rx = 0, tx = 0; // bytes received and sent
    uint32_t frame = 0, parity = 0, overrun = 0, bufOverrun = 0; // errors; overrun in the UART, buf in the driver
    uint32_t brk = 0; // breaks received
};

// The order in which COMCOUNTERS hands them out.
inline constexpr uint32_t LineCounters::*kCounterOrder[] = { &LineCounters::cts, &LineCounters::dsr, &LineCounters::ri,
    &LineCounters::dcd, &LineCounters::rx, &LineCounters::tx, &LineCounters::frame, &LineCounters::parity,
    &LineCounters::overrun, &LineCounters::bufOverrun, &LineCounters::brk };
inline constexpr int kCounterCount = int(sizeof kCounterOrder / sizeof kCounterOrder[0]);

// Field by field, modulo 2^32: what was counted between two readings.
LineCounters operator-(const LineCounters &now, const LineCounters &then);
LineCounters operator+(const LineCounters &a, const LineCounters &b);

// Copies up to n counters into out in COMCOUNTERS order; returns kCounterCount.
int32_t copyCounters(const LineCounters &c, uint32_t *out, int32_t n);

// The driver's counters of the device port has open. False when it is not
// open, or where the device or the platform keeps none (a pseudo-terminal).
bool readDriverCounters(const QSerialPort &port, LineCounters &out);

} // namespace kivocom
