// The loopback port: a plug in memory instead of a device.
#pragma once

#include "core/Port.h"
#include "loopback/LoopbackPlug.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kivocom {

// An RS-232 loopback plug: every byte sent comes back, RTS drives CTS, DTR
// drives DSR, DCD and RI; while break holds the line at space nothing comes
// back. It counts what a driver would.
class LoopbackPort : public Port {
public:
    bool gone() const override { return false; }
    void take(RxQueue &rx) override { rx.adopt(pending_); }
    bool send(uint8_t b, int) override
    {
        if (pending_.size() >= kQueueBound)
            return false;
        if (plug_.send())
            pending_.push_back(b);
        return true;
    }
    void setDtr(bool on) override { plug_.setDtr(on); }
    void setRts(bool on) override { plug_.setRts(on); }
    void setBreak(bool on) override { plug_.setBreak(on); }
    uint32_t lines() const override
    {
        return (plug_.rts() ? LineCts : 0u) | (plug_.dtr() ? LineDsr | LineDcd | LineRi : 0u);
    }
    bool counters(LineCounters &out) const override
    {
        out = plug_.counters();
        return true;
    }
    void close() override { }
    std::string describe() const override { return "loopback"; }

private:
    std::vector<uint8_t> pending_;
    LoopbackPlug plug_;
};

} // namespace kivocom
