#include "device/Reader.h"

#include "platform/Thread.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace kivocom {

Failure Reader::start(int fd, const std::string &device)
{
    stop();
    fd_ = fd;
    stop_ = false;
    read_ = 0;
    taken_ = 0;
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
    if (held_ > 0 && !buffer_.put(scratch_.data(), held_))
        return;
    held_ = 0;
    uint8_t chunk[4096];
    for (size_t room = buffer_.room(); room > 0; room = buffer_.room()) {
        // Only what there is memory for is read: the rest stays in the driver.
        const size_t want = std::min(sizeof chunk, room);
        if (!buffer_.reserve(want))
            break;
        const ssize_t n = ::read(fd_, chunk, want);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            break;
        if (n > 0) {
            tell(chunk, size_t(n));
            buffer_.put(chunk, size_t(n));
        }
    }
}

void Reader::take(RxQueue &rx)
{
    const size_t before = rx.size();
    if (buffer_.take(rx))
        wake_.wake();
    taken_ += rx.size() - before;
}

void Reader::watch(const std::function<void(const uint8_t *, size_t)> &watcher)
{
    std::lock_guard<std::mutex> hold(watchLock_);
    watcher_ = watcher;
}

void Reader::tell(const uint8_t *p, size_t n)
{
    read_.fetch_add(n, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> hold(watchLock_);
    if (watcher_)
        watcher_(p, n);
}

void Reader::loop()
{
    constexpr size_t chunk = 65536;
    scratch_.resize(chunk);
    while (!stop_.load(std::memory_order_acquire)) {
        // Bytes read when there was no memory for them go first.
        if (held_ > 0 && buffer_.put(scratch_.data(), held_))
            held_ = 0;
        const bool room = buffer_.room(held_ > 0) > 0;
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
            // Read outside the buffer's lock, so take() never waits for the
            // driver; only this thread adds, so the room can only have grown meanwhile.
            const ssize_t n = ::read(fd_, scratch_.data(), std::min(chunk, buffer_.room()));
            const int e = errno;
            if (n > 0)
                tell(scratch_.data(), size_t(n));
            if (n > 0 && !buffer_.put(scratch_.data(), size_t(n)))
                held_ = size_t(n);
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
