// The port behind the library's calls: a real device or the loopback plug.
#pragma once

#include "LineCounters.h"
#include "LoopbackPlug.h"
#include "ModeString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivocom {

// At most this many received bytes wait on each side of the hand-over from a
// port to the window: the port's buffer and the queue READBYTE reads.
constexpr size_t kQueueBound = size_t(2) << 20;

// Received bytes waiting for READBYTE, oldest first.
class RxQueue {
public:
    size_t size() const { return buf_.size() - head_; }
    uint8_t take()
    {
        const uint8_t b = buf_[head_++];
        if (head_ == buf_.size()) {
            buf_.clear();
            head_ = 0;
        }
        return b;
    }
    // Takes over v's bytes and leaves v empty. When nothing waits here the
    // two swap storage, so a port and this queue pass two buffers back and
    // forth without copying or allocating.
    void adopt(std::vector<uint8_t> &v)
    {
        if (size() == 0) {
            buf_.clear();
            buf_.swap(v);
            head_ = 0;
        } else {
            buf_.insert(buf_.end(), v.begin(), v.end());
            v.clear();
        }
    }
    // Drops what waits and gives its storage back.
    void release()
    {
        std::vector<uint8_t>().swap(buf_);
        head_ = 0;
    }

private:
    std::vector<uint8_t> buf_;
    size_t head_ = 0;
};

enum LineBits : uint32_t { LineCts = 1, LineDsr = 2, LineRi = 4, LineDcd = 8 };

class Port {
public:
    virtual ~Port() = default;
    // True once the device went away; what it sent before can still be taken.
    virtual bool gone() const = 0;
    // True while a port that connects in its own thread has not got there yet.
    virtual bool connecting() const { return false; }
    // Moves what has been received to the end of rx.
    virtual void take(RxQueue &rx) = 0;
    // False when the byte could not be handed over within timeoutMs.
    virtual bool send(uint8_t b, int timeoutMs) = 0;
    virtual void setDtr(bool on) = 0;
    virtual void setRts(bool on) = 0;
    virtual void setBreak(bool on) = 0;
    virtual uint32_t lines() const = 0;
    // What the driver counts; false when the device keeps no counters.
    virtual bool counters(LineCounters &) const { return false; }
    // Lets what is still being sent leave, then closes.
    virtual void close() = 0;
    // Takes mode on the open device, as a new open would but without closing
    // it, so nothing that arrives meanwhile is lost: true when done (why says
    // whether it failed), false when this port cannot and must be opened anew.
    virtual bool reapply(const LineMode &, Failure &) { return false; }
    virtual std::string describe() const = 0;
    // What the user should know about this port beyond its name; may change
    // while open.
    virtual std::string note() const { return {}; }
    // False where baud rate, parity, data and stop bits reach nothing.
    virtual bool carriesSettings() const { return true; }
    // What of mode the line does not carry, in words; empty when it carries all.
    virtual std::string modeNote(const LineMode &) const { return {}; }
};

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
