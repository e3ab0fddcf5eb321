#include "device/Reader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace kivocom {

namespace {

// A pipe with both ends non-blocking and closed on exec; 0 or the errno.
int makeWakePipe(int fds[2])
{
    if (::pipe(fds) != 0)
        return errno;
    for (int i = 0; i < 2; ++i)
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[i], F_SETFL, O_NONBLOCK) != 0) {
            const int e = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            fds[0] = fds[1] = -1;
            return e;
        }
    return 0;
}

} // namespace

Failure Reader::start(int fd, const std::string &device)
{
    stop();
    fd_ = fd;
    stop_ = false;
    gone_ = false;
    if (const int e = makeWakePipe(wake_)) {
        stop();
        return failure(kindOfErrno(e) == Failure::System ? Failure::NoThread : kindOfErrno(e), device, e);
    }
    try {
        thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error &e) {
        stop();
        return failure(Failure::NoThread, device, e.code().value());
    } catch (const std::bad_alloc &) {
        stop();
        return failure(Failure::NoMemory, device, ENOMEM);
    }
    return {};
}

void Reader::wake()
{
    const char c = 0;
    if (wake_[1] >= 0 && ::write(wake_[1], &c, 1) < 0) {
        // Full already: the thread wakes anyway.
    }
}

void Reader::stop()
{
    if (thread_.joinable()) {
        stop_ = true;
        wake();
        thread_.join();
        drain();
    }
    for (int *fd : { &wake_[0], &wake_[1], &fd_ })
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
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
        wake();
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
        pollfd p[2] = { { room ? fd_ : -1, POLLIN, 0 }, { wake_[0], POLLIN, 0 } };
        const int r = ::poll(p, 2, idleMs_);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        if (p[1].revents & POLLIN) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) { }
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
