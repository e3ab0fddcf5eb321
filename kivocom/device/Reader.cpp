#include "device/Reader.h"

#include "platform/Thread.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace kivocom {

Failure Reader::start(int fd, const std::string &device)
{
    stop();
    fd_ = fd;
    stop_ = false;
    gone_ = false;
    if (const int e = wake_.open()) {
        stop();
        return failure(kindOfErrno(e) == Failure::System ? Failure::NoThread : kindOfErrno(e), device, e);
    }
    if (Failure f = startThread(thread_, device, [this] { loop(); })) {
        stop();
        return f;
    }
    return {};
}

void Reader::stop()
{
    if (thread_.joinable()) {
        stop_ = true;
        wake_.wake();
        thread_.join();
        drain();
    }
    wake_.close();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void Reader::drain()
{
    if (fd_ < 0 || gone())
        return;
    std::lock_guard<std::mutex> hold(lock_);
    if (held_ > 0 && !keep(scratch_.data(), held_))
        return;
    held_ = 0;
    uint8_t chunk[4096];
    while (buf_.size() < bound_) {
        // Only what there is memory for is read: the rest stays in the driver.
        try {
            if (buf_.capacity() - buf_.size() < sizeof chunk)
                buf_.reserve(std::max(buf_.size() + sizeof chunk, 2 * buf_.capacity()));
        } catch (const std::bad_alloc &) {
            break;
        }
        const ssize_t n = ::read(fd_, chunk, std::min(sizeof chunk, bound_ - buf_.size()));
        if (n <= 0 && !(n < 0 && errno == EINTR))
            break;
        if (n > 0)
            buf_.insert(buf_.end(), chunk, chunk + n);
    }
}

// Under lock_. False, and nothing added, when the memory for it cannot be had.
bool Reader::keep(const uint8_t *p, size_t n)
{
    try {
        buf_.insert(buf_.end(), p, p + n);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void Reader::take(RxQueue &rx)
{
    bool wasFull = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (buf_.empty())
            return;
        rx.adopt(buf_);
        wasFull = waitingForRoom_;
        waitingForRoom_ = false;
    }
    if (wasFull)
        wake_.wake();
}

void Reader::loop()
{
    constexpr size_t chunk = 65536;
    scratch_.resize(chunk);
    while (!stop_.load(std::memory_order_acquire)) {
        bool room = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Bytes read when there was no memory for them go first.
            if (held_ > 0 && keep(scratch_.data(), held_))
                held_ = 0;
            room = held_ == 0 && buf_.size() < bound_;
            waitingForRoom_ = !room;
        }
        // While full, the device is left out: its hang-up counts only once
        // what came before it has found room.
        pollfd p[2] = { { room ? fd_ : -1, POLLIN, 0 }, { wake_.fd(), POLLIN, 0 } };
        const int r = ::poll(p, 2, idleMs_);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        if (p[1].revents & POLLIN) {
            wake_.drain();
            continue;
        }
        if (p[0].revents & POLLIN) {
            size_t want = 0;
            {
                std::lock_guard<std::mutex> hold(lock_);
                want = std::min(chunk, bound_ - std::min(bound_, buf_.size()));
            }
            // Read outside the lock, so take() never waits for the driver;
            // only this thread adds, so the room can only have grown meanwhile.
            const ssize_t n = ::read(fd_, scratch_.data(), want);
            const int e = errno;
            if (n > 0) {
                std::lock_guard<std::mutex> hold(lock_);
                if (!keep(scratch_.data(), size_t(n)))
                    held_ = size_t(n);
            }
            if (n > 0 || (n < 0 && (e == EAGAIN || e == EINTR)))
                continue;
        } else if (!(p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            continue;
        }
        // A hang-up or a read error: the device is gone. Stop here, no spinning.
        break;
    }
    if (!stop_.load(std::memory_order_acquire))
        gone_.store(true, std::memory_order_release);
}

} // namespace kivocom
