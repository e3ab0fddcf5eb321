// The device port through QSerialPort's own read path: Qt reads on the event
// loop into its buffer, which is bounded, so Qt stops reading while it is
// full. Used where there is no POSIX, and on request elsewhere so that this
// path is tested too.
#include "device/DevicePort.h"

#include <QDeadlineTimer>
#include <algorithm>

namespace kivocom {

struct DevicePort::Backend {
    bool gone = false; // the event loop's only
    std::vector<uint8_t> spare; // trades places with the queue's buffer
};

// Qt's read path has no thread of its own to time.
DevicePort::DevicePort(const Timing &) : b_(std::make_unique<Backend>())
{
    sp_.setReadBufferSize(qint64(kQueueBound));
    QObject::connect(&sp_, &QSerialPort::errorOccurred, &sp_, [this](QSerialPort::SerialPortError e) {
        if (!open_)
            return;
        // Qt reports a hang-up as ReadError on every turn of the event loop;
        // the connection closes the port at its next look.
        if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError || e == QSerialPort::WriteError)
            b_->gone = true;
    });
}

// Here, where the backend is complete.
DevicePort::~DevicePort()
{
    closeQuietly();
}

void DevicePort::stopBackend()
{
}

void DevicePort::resetBackend()
{
    b_->gone = false;
}

Failure DevicePort::open(const QString &path, const LineMode &mode)
{
    prepare(path);
    return openSerial(QIODevice::ReadWrite, mode);
}

bool DevicePort::gone() const
{
    return b_->gone;
}

void DevicePort::take(RxQueue &rx)
{
    if (!sp_.isOpen())
        return;
    const qint64 n = sp_.bytesAvailable();
    if (n <= 0)
        return;
    std::vector<uint8_t> &got = b_->spare;
    got.resize(static_cast<size_t>(n));
    const qint64 read = sp_.read(reinterpret_cast<char *>(got.data()), n);
    got.resize(read > 0 ? static_cast<size_t>(read) : 0);
    rx.adopt(got);
}

bool DevicePort::send(uint8_t b, int timeoutMs)
{
    if (!open_ || b_->gone)
        return false;
    // The caller is the window's thread: it waits for a slow line only briefly.
    const QDeadlineTimer deadline(std::min(timeoutMs, kCloseWaitMs));
    sp_.write(reinterpret_cast<const char *>(&b), 1);
    // write() only queues; hand the byte to the system now, bounded by the time-out.
    while (sp_.bytesToWrite() > 0) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !sp_.waitForBytesWritten(static_cast<int>(left)))
            break;
    }
    if (sp_.bytesToWrite() == 0)
        return true;
    sp_.clear(QSerialPort::Output);
    return false;
}

void DevicePort::close()
{
    if (open_ && !b_->gone) {
        // What Qt still holds gets a short while; what it handed to the
        // driver leaves after the close, off the caller's thread.
        const QDeadlineTimer limit(kCloseWaitMs);
        while (sp_.bytesToWrite() > 0 && !limit.hasExpired())
            if (!sp_.waitForBytesWritten(static_cast<int>(limit.remainingTime())))
                break;
    }
    closeQuietly(b_->gone ? 0 : kDrainMs);
}

// QSerialPort writes on its own thread's event loop only.
bool DevicePort::sendsFromAnyThread() const
{
    return false;
}

void DevicePort::watch(const std::function<void(const uint8_t *, size_t)> &)
{
}

void DevicePort::ease(bool)
{
}

uint32_t DevicePort::queued() const
{
    return 0;
}

uint64_t DevicePort::readCount() const
{
    return 0;
}

uint64_t DevicePort::takenCount() const
{
    return 0;
}

} // namespace kivocom
