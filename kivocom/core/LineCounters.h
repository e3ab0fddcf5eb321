// What a serial driver counts on a port: changes of the input lines, bytes,
// line errors and breaks. Counters wrap at 2^32, as the drivers' own do.
#pragma once

#include <kivocom/kivocom.h>

#include <array>
#include <cstdint>

namespace kivocom {

struct LineCounters {
    uint32_t cts = 0, dsr = 0, ri = 0, dcd = 0; // changes of the input lines
    uint32_t rx = 0, tx = 0; // bytes received and sent
    uint32_t frame = 0, parity = 0, overrun = 0, bufOverrun = 0; // errors; overrun in the UART, buf in the driver
    uint32_t brk = 0; // breaks received
};

// The field behind each of COMCOUNTERS' indices.
constexpr std::array<uint32_t LineCounters::*, KIVOCOM_COUNTERS> counterOrder()
{
    std::array<uint32_t LineCounters::*, KIVOCOM_COUNTERS> o {};
    o[KIVOCOM_COUNT_CTS] = &LineCounters::cts;
    o[KIVOCOM_COUNT_DSR] = &LineCounters::dsr;
    o[KIVOCOM_COUNT_RI] = &LineCounters::ri;
    o[KIVOCOM_COUNT_DCD] = &LineCounters::dcd;
    o[KIVOCOM_COUNT_RX] = &LineCounters::rx;
    o[KIVOCOM_COUNT_TX] = &LineCounters::tx;
    o[KIVOCOM_COUNT_FRAME] = &LineCounters::frame;
    o[KIVOCOM_COUNT_PARITY] = &LineCounters::parity;
    o[KIVOCOM_COUNT_OVERRUN] = &LineCounters::overrun;
    o[KIVOCOM_COUNT_BUF_OVERRUN] = &LineCounters::bufOverrun;
    o[KIVOCOM_COUNT_BREAK] = &LineCounters::brk;
    return o;
}
inline constexpr auto kCounterOrder = counterOrder();
inline constexpr int kCounterCount = KIVOCOM_COUNTERS;

// Every index has its own field: two indices for one field leave another
// without.
constexpr bool everyCounterHandedOut()
{
    for (auto f : kCounterOrder)
        if (f == nullptr)
            return false;
    return true;
}
static_assert(everyCounterHandedOut(), "a COMCOUNTERS index without its field");

// Field by field, modulo 2^32: what was counted between two readings.
LineCounters operator-(const LineCounters &now, const LineCounters &then);

// Copies up to n counters into out in COMCOUNTERS order; returns kCounterCount.
int32_t copyCounters(const LineCounters &c, uint32_t *out, int32_t n);

} // namespace kivocom
