// Drains a device on a thread of its own into a bounded buffer, so received
// bytes never wait for the window's event loop: a pseudo-terminal holds only
// about 18 KB, a few milliseconds of a fast line. While the buffer is full
// the thread takes nothing, and the driver's buffer and flow control hold
// the rest; so too while there is no memory for more. POSIX only.
#pragma once

#include "core/Failure.h"
#include "core/Port.h"
#include "core/RxQueue.h"
#include "core/Timing.h"
#include "platform/WakePipe.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivocom {

class Reader {
public:
    // idleMs: how long the thread sleeps at most when nothing wakes it; it
    // is woken for everything it must do, so this is only a safety net.
    explicit Reader(size_t bound = kQueueBound, int idleMs = Timing().readerIdleMs)
        : idleMs_(idleMs), buffer_(bound) { }
    ~Reader() { stop(); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Starts reading fd, which the reader then owns (also when it fails).
    Failure start(int fd, const std::string &device);
    // Ends the thread, reads what the driver still holds as far as there is
    // room, and closes the descriptor; what was read stays to take.
    void stop();
    // Moves what has been read into rx.
    void take(RxQueue &rx);
    // The device hung up or failed; the thread has ended by itself.
    bool gone() const { return gone_.load(std::memory_order_acquire); }
    // Shown each piece as it is read, on the reader's thread, before it is
    // kept; an empty one ends the watch.
    void watch(const std::function<void(const uint8_t *, size_t)> &watcher);
    // Bytes read since start (any thread), and moved out by take() (the taker's thread).
    uint64_t readCount() const { return read_.load(std::memory_order_acquire); }
    uint64_t takenCount() const { return taken_; }

private:
    void loop();
    void drain();
    void tell(const uint8_t *p, size_t n);

    const int idleMs_;
    int fd_ = -1;
    WakePipe wake_;
    std::thread thread_;
    std::atomic<bool> stop_ { false };
    std::atomic<bool> gone_ { false };
    RxBuffer buffer_;
    std::vector<uint8_t> scratch_; // the thread's own
    std::mutex watchLock_;
    std::function<void(const uint8_t *, size_t)> watcher_; // guarded by watchLock_
    std::atomic<uint64_t> read_ { 0 };
    uint64_t taken_ = 0;
    size_t held_ = 0; // read into scratch_ with no memory to keep them: they wait there
};

} // namespace kivocom
