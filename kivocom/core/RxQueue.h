// The hand-over of received bytes from a port to READBYTE: the queue READBYTE
// and READBYTES read, and the buffer a port with a thread of its own fills.
#pragma once

#include "platform/Clock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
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
    // Up to max of the oldest bytes into `into`; returns how many.
    size_t takeInto(uint8_t *into, size_t max)
    {
        const size_t n = std::min(max, size());
        if (n)
            std::copy_n(buf_.data() + head_, n, into);
        head_ += n;
        if (head_ == buf_.size()) {
            buf_.clear();
            head_ = 0;
        }
        return n;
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
    // Gives back storage above keep while nothing waits.
    void shed(size_t keep)
    {
        if (size() == 0 && buf_.capacity() > keep) {
            release();
            gaveBack_ = true;
        }
    }
    size_t capacity() const { return buf_.capacity(); }
    // Storage went back here or in the port's buffer since the last ask: the
    // allocator may now hand it on to the system.
    bool gaveBack() { return std::exchange(gaveBack_, false); }
    void noteGaveBack() { gaveBack_ = true; }

private:
    std::vector<uint8_t> buf_;
    size_t head_ = 0;
    bool gaveBack_ = false;
};

// The port's side of the hand-over, for a port that receives on a thread of
// its own: what that thread received, until the connection's thread takes
// it. The thread takes in no more than there is room for; while it waits for
// room, a take says so, and the port wakes the thread.
class RxBuffer {
public:
    // quietMs: how long takes must find nothing before a burst's storage goes back.
    explicit RxBuffer(size_t bound, int quietMs = kQuietMs) : bound_(bound), quietMs_(quietMs) { }

    // The port's thread: how many more bytes fit. When none do, or when the
    // thread is stuck with bytes it found no memory for, the next take()
    // says the thread waits for it.
    size_t room(bool stuck = false)
    {
        std::lock_guard<std::mutex> hold(lock_);
        const size_t r = stuck || buf_.size() >= bound_ ? 0 : bound_ - buf_.size();
        waiting_ = r == 0;
        return r;
    }
    // Memory for n more bytes, asked for before they are read, so that what
    // there is none for stays where it is: false when there is none.
    bool reserve(size_t n)
    {
        std::lock_guard<std::mutex> hold(lock_);
        try {
            if (buf_.capacity() - buf_.size() < n)
                buf_.reserve(std::max(buf_.size() + n, 2 * buf_.capacity()));
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }
    // Appends n bytes; false, with nothing added, when there is no memory for them.
    bool put(const uint8_t *p, size_t n)
    {
        std::lock_guard<std::mutex> hold(lock_);
        try {
            buf_.insert(buf_.end(), p, p + n);
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }
    // The connection's thread: moves what is here to the end of rx; true
    // when the port's thread was waiting for room and wants waking.
    bool take(RxQueue &rx)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (buf_.empty()) {
            // Found empty for a while with nothing left to read: the line is
            // quiet, and what a burst made both sides hold goes back. A fast
            // line's takes also find it empty, between its pieces; giving the
            // storage back there would fault it all in again a moment later.
            const int64_t now = nowMs();
            if (emptySince_ < 0)
                emptySince_ = now;
            if (now - emptySince_ >= quietMs_ && rx.size() == 0) {
                if (buf_.capacity() > kKeep) {
                    std::vector<uint8_t>().swap(buf_);
                    rx.noteGaveBack();
                }
                rx.shed(kKeep);
            }
            return false;
        }
        emptySince_ = -1;
        rx.adopt(buf_);
        const bool waited = waiting_;
        waiting_ = false;
        return waited;
    }

    size_t capacity()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return buf_.capacity();
    }

    // Storage each side keeps while quiet: what a slow line needs anyway.
    static constexpr size_t kKeep = size_t(64) * 1024;
    static constexpr int kQuietMs = 250;

private:
    const size_t bound_;
    std::mutex lock_;
    std::vector<uint8_t> buf_; // guarded by lock_
    bool waiting_ = false; // guarded by lock_
    const int quietMs_;
    int64_t emptySince_ = -1; // guarded by lock_; when takes began to find nothing
};

} // namespace kivocom
