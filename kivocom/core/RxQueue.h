// The hand-over of received bytes from a port to READBYTE.
#pragma once

#include <cstddef>
#include <cstdint>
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

} // namespace kivocom
