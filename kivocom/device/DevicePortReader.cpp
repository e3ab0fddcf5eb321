// The device port on POSIX systems: a reader thread drains the device on a
// descriptor of its own (opened before QSerialPort takes the device
// exclusively); QSerialPort opens it write-only for the settings and lines,
// and bytes are written straight to the driver at the call.
#include "device/DevicePort.h"

#include "device/Reader.h"
#include "platform/System.h"

#include <QDeadlineTimer>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace kivocom {

struct DevicePort::Backend {
    explicit Backend(const Timing &timing) : reader(kQueueBound, timing.readerIdleMs, timing.readerEaseMs) { }
    Reader reader;
    std::atomic<bool> writeFailed { false };
};

DevicePort::DevicePort(const Timing &timing) : b_(std::make_unique<Backend>(timing))
{
}

// Here, where the backend is complete.
DevicePort::~DevicePort()
{
    closeQuietly();
}

void DevicePort::stopBackend()
{
    b_->reader.stop();
}

void DevicePort::resetBackend()
{
    b_->writeFailed = false;
}

Failure DevicePort::open(const QString &path, const LineMode &mode)
{
    prepare(path);
    // Our own descriptor comes before QSerialPort takes the device exclusively;
    // the thread only once the device is really ours.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errnoFailure(errno);
    if (Failure f = openSerial(QIODevice::WriteOnly, mode)) {
        ::close(fd);
        return f;
    }
    // The reader owns fd from here on, also when it does not start.
    if (Failure f = b_->reader.start(fd, device_)) {
        closeQuietly();
        return f;
    }
    return {};
}

bool DevicePort::gone() const
{
    return b_->reader.gone() || b_->writeFailed;
}

void DevicePort::take(RxQueue &rx)
{
    b_->reader.take(rx);
}

bool DevicePort::send(uint8_t b, int timeoutMs)
{
    if (!open_ || b_->writeFailed)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    const int fd = static_cast<int>(sp_.handle());
    for (;;) {
        const ssize_t n = ::write(fd, &b, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            b_->writeFailed = true;
            return false;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        pollfd p { fd, POLLOUT, 0 };
        // A line that hung up would otherwise spin here until the time-out.
        if (::poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            b_->writeFailed = true;
            return false;
        }
    }
}

// The writes go straight to the driver on a descriptor nothing else changes.
bool DevicePort::sendsFromAnyThread() const
{
    return true;
}

void DevicePort::watch(const std::function<void(const uint8_t *, size_t)> &watcher)
{
    b_->reader.watch(watcher);
}

void DevicePort::ease(bool on)
{
    b_->reader.ease(on);
}

uint32_t DevicePort::queued() const
{
    const int fd = static_cast<int>(sp_.handle());
    int queued = 0;
    if (!open_ || ::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
#ifdef TIOCSERGETLSR
    // The driver's count leaves out the UART's own FIFO and shift register:
    // up to 16 characters still on their way once it reads 0. Where the
    // driver can tell (a UART, not a pty or most USB adapters), those count.
    unsigned int lsr = 0;
    if (queued == 0 && ::ioctl(fd, TIOCSERGETLSR, &lsr) == 0 && (lsr & TIOCSER_TEMT) == 0)
        return 1;
#endif
    return static_cast<uint32_t>(queued);
}

uint64_t DevicePort::readCount() const
{
    return b_->reader.readCount();
}

uint64_t DevicePort::takenCount() const
{
    return b_->reader.takenCount();
}

void DevicePort::close()
{
    if (open_ && !gone()) {
        // Writes went straight to the driver; a fast line empties it here,
        // a slow one after the close, off the caller's thread.
        const QDeadlineTimer limit(kCloseWaitMs);
        int queued = 0;
        while (::ioctl(static_cast<int>(sp_.handle()), TIOCOUTQ, &queued) == 0 && queued > 0 && !limit.hasExpired())
            ::usleep(2000);
    }
    closeQuietly(gone() ? 0 : kDrainMs);
}

} // namespace kivocom
