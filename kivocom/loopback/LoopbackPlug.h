// A loopback plug on the port, as a model: TXD wired to RXD, RTS to CTS, DTR
// to DSR, DCD and RI. It counts what a driver would count on such a plug.
#pragma once

#include "core/LineCounters.h"

#include <cstdint>

namespace kivocom {

class LoopbackPlug {
public:
    // True when the byte comes back. While break holds the line at space, a
    // byte goes out but nothing arrives.
    bool send()
    {
        ++counters_.tx;
        if (break_)
            return false;
        ++counters_.rx;
        return true;
    }
    void setDtr(bool on)
    {
        if (on == dtr_)
            return;
        dtr_ = on;
        ++counters_.dsr;
        ++counters_.dcd;
        ++counters_.ri;
    }
    void setRts(bool on)
    {
        if (on == rts_)
            return;
        rts_ = on;
        ++counters_.cts;
    }
    // Each break that starts is one break received at the other end.
    void setBreak(bool on)
    {
        if (on && !break_)
            ++counters_.brk;
        break_ = on;
    }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    const LineCounters &counters() const { return counters_; }

private:
    bool dtr_ = false, rts_ = false, break_ = false;
    LineCounters counters_;
};

} // namespace kivocom
