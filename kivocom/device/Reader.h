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

private:
    void loop();
    void drain();

    const int idleMs_;
    int fd_ = -1;
    WakePipe wake_;
    std::thread thread_;
    std::atomic<bool> stop_ { false };
    std::atomic<bool> gone_ { false };
    RxBuffer buffer_;
    std::vector<uint8_t> scratch_; // the thread's own
    size_t held_ = 0; // read into scratch_ with no memory to keep them: they wait there
};

} // namespace kivocom
