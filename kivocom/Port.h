// The port behind the library's calls: a real device or the loopback plug.
#pragma once

#include "ModeString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivocom {

// Received bytes waiting for READBYTE, oldest first.
class RxQueue {
public:
    size_t size() const { return buf_.size() - head_; }
    int take()
    {
        const int b = buf_[head_++];
        if (head_ == buf_.size())
            clear();
        return b;
    }
    void push(uint8_t b) { buf_.push_back(b); }
    // Room for n more bytes at the end; commit() says how many were written.
    uint8_t *reserve(size_t n)
    {
        if (head_ > 0 && head_ >= buf_.size() / 2) {
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        used_ = buf_.size();
        buf_.resize(used_ + n);
        return buf_.data() + used_;
    }
    void commit(size_t written) { buf_.resize(used_ + written); }
    // Takes over v's bytes (leaving v empty), without a copy when nothing waits here.
    void adopt(std::vector<uint8_t> &v)
    {
        if (size() == 0) {
            buf_.swap(v);
            head_ = 0;
        } else {
            buf_.insert(buf_.end(), v.begin(), v.end());
        }
        v.clear();
    }
    void clear()
    {
        buf_.clear();
        head_ = 0;
        // Keep a working size; give back what a long stall left behind.
        if (buf_.capacity() > (64u << 20))
            buf_.shrink_to_fit();
    }

private:
    std::vector<uint8_t> buf_;
    size_t head_ = 0;
    size_t used_ = 0;
};

enum LineBits : uint32_t { LineCts = 1, LineDsr = 2, LineRi = 4, LineDcd = 8 };

class Port {
public:
    enum State { Open, Lost };
    virtual ~Port() = default;
    // May notice here that the device went away.
    virtual State state() = 0;
    // Move what the operating system holds into the queue.
    virtual void pull() = 0;
    // False when the byte could not be handed over within timeoutMs.
    virtual bool send(uint8_t b, int timeoutMs) = 0;
    virtual void setDtr(bool on) = 0;
    virtual void setRts(bool on) = 0;
    virtual void setBreak(bool on) = 0;
    virtual uint32_t lines() = 0;
    // Hand over what is still queued, then close.
    virtual void close() = 0;
    virtual std::string describe() const = 0;
};

class LoopbackPort : public Port {
public:
    explicit LoopbackPort(RxQueue &rx) : rx_(rx) { }
    State state() override { return Open; }
    void pull() override { }
    bool send(uint8_t b, int) override
    {
        rx_.push(b);
        return true;
    }
    void setDtr(bool on) override { dtr_ = on; }
    void setRts(bool on) override { rts_ = on; }
    void setBreak(bool) override { }
    uint32_t lines() override { return (rts_ ? LineCts : 0u) | (dtr_ ? LineDsr | LineDcd | LineRi : 0u); }
    void close() override { }
    std::string describe() const override { return "loopback"; }

private:
    RxQueue &rx_;
    bool dtr_ = false;
    bool rts_ = false;
};

} // namespace kivocom
