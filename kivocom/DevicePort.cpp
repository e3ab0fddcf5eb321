/*
 * Runs one serial device from open() until close() or its loss. On Unix a thread reads readFd_
 * into incoming_, and pull() hands those bytes to rx_ under inLock_, while sp_ writes and sets the
 * lines; elsewhere sp_ does both and drainQt() reads. state_ turns Open near the end of open(),
 * and the line and send calls do nothing without it. The reader leaves state_ alone and only
 * raises gone_: the next state() call then runs lose(), as does a device error from sp_ or, on
 * Unix, a failed write. openFailure() turns errors into text for the user.
 */
#include "DevicePort.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace kivocom {

DevicePort::DevicePort(RxQueue &rx, std::function<void()> onLost) : rx_(rx), onLost_(std::move(onLost))
{
    QObject::connect(&sp_, &QSerialPort::readyRead, &sp_, [this] { drainQt(); });
    QObject::connect(&sp_, &QSerialPort::errorOccurred, &sp_, [this](QSerialPort::SerialPortError e) {
        if (state_ != Open)
            return;
        // Qt reports a hang-up as ReadError on every turn of the event loop.
        if (e == QSerialPort::ResourceError || (e == QSerialPort::ReadError && reallyGone()))
            lose();
        else if (e == QSerialPort::ReadError)
            sp_.clearError();
    });
}

// onLost_ is not called from here. The reader has to be joined first: destroying a std::thread
// that is still joinable ends the program.
DevicePort::~DevicePort()
{
    stopReader();
    if (sp_.isOpen())
        sp_.close();
}

// Asking for the state is what completes a loss the reader has seen, so this call may close the
// port and run onLost_. The reader cannot call lose() itself, because lose() joins it. A relaxed
// load is enough: the flag carries no data, and the bytes are guarded by inLock_ and the join.
Port::State DevicePort::state()
{
    if (state_ == Open && gone_.load(std::memory_order_relaxed))
        lose();
    return state_;
}

#ifdef Q_OS_UNIX
void DevicePort::startReader()
{
    // Cleared before the thread starts, or a loss from the previous device would count against the
    // new one.
    gone_ = false;
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
    reader_ = std::thread([this] { readLoop(); });
}

void DevicePort::readLoop()
{
    std::vector<uint8_t> buf(65536);
    for (;;) {
        // Both entries start with revents 0, so without a pipe p[1] reads as quiet although poll()
        // is told of one entry only.
        pollfd p[2] = { { readFd_, POLLIN, 0 }, { wake_[0], POLLIN, 0 } };
        const int r = ::poll(p, wake_[0] >= 0 ? 2 : 1, 100);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p[1].revents & POLLIN))
            return; // told to stop
        if (r == 0)
            continue;
        // Input is looked at before hang-up: a device can report both at once, and what it sent
        // last must be read first. Only when read() then gives 0 or a real error does control fall
        // through to the loss below.
        if (p[0].revents & POLLIN) {
            const ssize_t n = ::read(readFd_, buf.data(), buf.size());
            if (n > 0) {
                // Held for the append alone, not for poll() or read(), so pull() never waits on
                // the device.
                std::lock_guard<std::mutex> hold(inLock_);
                incoming_.insert(incoming_.end(), buf.data(), buf.data() + n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
        } else if (!(p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            continue;
        }
        // A hang-up or a read error: the device is gone. Stop here, no spinning.
        gone_ = true;
        return;
    }
}

// May be called repeatedly and without a running thread: after a failed open it just closes
// readFd_. The join comes before the closes, since the thread still polls these descriptors and a
// closed number could be given to another file.
void DevicePort::stopReader()
{
    if (reader_.joinable()) {
        const char c = 0;
        if (wake_[1] >= 0 && ::write(wake_[1], &c, 1) < 0) { }
        reader_.join();
    }
    for (int &fd : wake_)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    if (readFd_ >= 0) {
        ::close(readFd_);
        readFd_ = -1;
    }
}
#else
// Without a reader thread gone_ stays false; bytes come through drainQt() and a loss through
// errorOccurred.
void DevicePort::startReader()
{
}
void DevicePort::stopReader()
{
}
void DevicePort::readLoop()
{
}
#endif

#ifdef Q_OS_UNIX
// Which process holds path open, as /proc tells it: "name (pid N)", or empty.
static std::string holderOf(const QString &path)
{
    // Links in /proc point to the real device node, so a path that is itself a symbolic link has
    // to be resolved before comparing.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLong(&numeric);
        if (!numeric)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // A directory this user may not read lists nothing, so another user's process can stay
        // unfound; the caller then names no holder.
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            if (fd.symLinkTarget() != target)
                continue;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray("?");
            return name.toStdString() + " (pid " + pid.toStdString() + ")";
        }
    }
    return {};
}
#endif

// Checks the file itself first and error last, because the system's answer is more exact: a
// missing node, then missing rights, then a node that is no character device. Only what passes all
// three is explained by error.
std::string openFailure(const QString &path, QSerialPort::SerialPortError error, const QString &qtText)
{
    const std::string dev = path.toStdString();
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    if (::stat(native.constData(), &st) != 0)
        return dev + " does not exist";
    if (::access(native.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        const struct group *g = ::getgrgid(st.st_gid);
        // A group without a name is shown by its number.
        const std::string grp = g ? g->gr_name : std::to_string(st.st_gid);
        // Group 0 is root's own, so joining it is not suggested as it is for other groups.
        if (st.st_gid == 0)
            return dev + ": permission denied (the device belongs to group " + grp
                + "; ask an administrator to give it a group such as dialout, for example with a udev rule)";
        return dev + ": permission denied (the device belongs to group " + grp
            + "; add yourself with: sudo usermod -aG " + grp + " $USER, then log in again)";
    }
    if (!S_ISCHR(st.st_mode))
        return dev + " is not a serial device";
#endif
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return dev + " does not exist";
    case QSerialPort::PermissionError: {
#ifdef Q_OS_UNIX
        const std::string holder = holderOf(path);
        if (!holder.empty())
            return dev + " is busy: " + holder + " has it open";
#endif
        return dev + " is busy: another program has it open";
    }
    case QSerialPort::UnsupportedOperationError:
        return dev + " is not a serial device";
    default:
        return dev + ": " + qtText.toStdString();
    }
}

bool DevicePort::open(const QString &path, const LineMode &mode, std::string &why)
{
    path_ = path;
    stopReader();
    if (sp_.isOpen())
        sp_.close();
    sp_.clearError();
    sp_.setPortName(path);
#ifdef Q_OS_UNIX
    // Our own descriptor for the reader comes first: once QSerialPort has the
    // device, it is exclusive. QSerialPort itself only writes and sets lines.
    readFd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (readFd_ < 0) {
        // Saved at once, as later calls may change errno. EBUSY is passed as PermissionError
        // because openFailure() words that as busy; EACCES needs no case, its access() check finds
        // it.
        const int e = errno;
        why = openFailure(path,
            e == ENOENT      ? QSerialPort::DeviceNotFoundError
                : e == EBUSY ? QSerialPort::PermissionError
                             : QSerialPort::UnknownError,
            QString::fromLocal8Bit(std::strerror(e)));
        return false;
    }
    if (!sp_.open(QIODevice::WriteOnly)) {
        why = openFailure(path, sp_.error(), sp_.errorString());
        stopReader();
        return false;
    }
#else
    if (!sp_.open(QIODevice::ReadWrite)) {
        why = openFailure(path, sp_.error(), sp_.errorString());
        return false;
    }
#endif
#ifdef Q_OS_UNIX
    struct stat st { };
    // Has to be known before applyMode(), which skips the data bit and parity checks when it is
    // set. If fstat() fails the checks stay on.
    pty_ = ::fstat(static_cast<int>(sp_.handle()), &st) == 0 && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
#endif
    // applyMode() gives only the end of the sentence, as in "/dev/ttyS0 refuses 1.5 stop bits".
    if (!applyMode(mode, why)) {
        why = path.toStdString() + " refuses " + why;
        sp_.close();
        stopReader();
        return false;
    }
    // Probe once: a device without modem lines must not report an error per call.
    sp_.clearError();
    sp_.pinoutSignals();
    modemLines_ = sp_.error() == QSerialPort::NoError;
    sp_.clearError();
    // Must come before setDtr() and setRts(), which ignore calls while the port is not Open.
    state_ = Open;
    startReader();
    // The kernel raises DTR and RTS on open; the switches start off.
    setDtr(false);
    setRts(false);
    return true;
}

// Sets the mode, then on Unix reads it back, since a driver may accept a call and still run with
// something else. Expects parity to be one of N, O, E, M, S and bits to be 5 to 8: both become
// array indexes unchecked.
bool DevicePort::applyMode(const LineMode &m, std::string &why)
{
    static const QSerialPort::Parity parities[] = { QSerialPort::NoParity, QSerialPort::OddParity,
        QSerialPort::EvenParity, QSerialPort::MarkParity, QSerialPort::SpaceParity };
    // The letter's place in the string is the index: 'E' is at 2, which gives EvenParity.
    const QSerialPort::Parity parity = parities[std::string("NOEMS").find(m.parity)];
    const auto stop = m.stopHalves == 2 ? QSerialPort::OneStop
        : m.stopHalves == 3             ? QSerialPort::OneAndHalfStop
                                        : QSerialPort::TwoStop;
    sp_.setFlowControl(QSerialPort::NoFlowControl);
#ifdef Q_OS_UNIX
    // termios knows one or two stop bits only.
    if (m.stopHalves == 3) {
        why = "1.5 stop bits";
        return false;
    }
#endif
    if (!sp_.setBaudRate(m.baud)) {
        why = std::to_string(m.baud) + " baud";
        return false;
    }
    if (!sp_.setStopBits(stop)) {
        why = stopText(m.stopHalves) + " stop bits";
        return false;
    }
    // A pseudo-terminal holds neither parity nor other than 8 data bits: not checked there.
    const bool bitsOk = sp_.setDataBits(static_cast<QSerialPort::DataBits>(m.bits));
    const bool parityOk = sp_.setParity(parity);
    if (!pty_ && !bitsOk) {
        why = std::to_string(m.bits) + " data bits";
        return false;
    }
    if (!pty_ && !parityOk) {
        why = std::string("parity ") + m.parity;
        return false;
    }
#ifdef Q_OS_UNIX
    termios t {};
    if (::tcgetattr(static_cast<int>(sp_.handle()), &t) != 0) {
        why = "its settings to be read";
        return false;
    }
    static const struct {
        speed_t code;
        int32_t baud;
    } speeds[] = { { B50, 50 }, { B75, 75 }, { B110, 110 }, { B134, 134 }, { B150, 150 }, { B200, 200 }, { B300, 300 },
        { B600, 600 }, { B1200, 1200 }, { B1800, 1800 }, { B2400, 2400 }, { B4800, 4800 }, { B9600, 9600 },
        { B19200, 19200 }, { B38400, 38400 }, { B57600, 57600 }, { B115200, 115200 }, { B230400, 230400 },
        { B460800, 460800 }, { B500000, 500000 }, { B576000, 576000 }, { B921600, 921600 }, { B1000000, 1000000 },
        { B1152000, 1152000 }, { B1500000, 1500000 }, { B2000000, 2000000 } };
    // Asked for 115200 with B9600 read back, this fails with "115200 baud (it runs at 9600)". A
    // code that is not in the table passes, so such a rate rests on setBaudRate()'s answer.
    const speed_t got = ::cfgetospeed(&t);
    for (const auto &s : speeds)
        if (s.code == got && s.baud != m.baud) {
            why = std::to_string(m.baud) + " baud (it runs at " + std::to_string(s.baud) + ")";
            return false;
        }
    // stopHalves counts half bits, so 4 means two stop bits and needs CSTOPB set; 3 was refused
    // above.
    if (((t.c_cflag & CSTOPB) != 0) != (m.stopHalves == 4)) {
        why = stopText(m.stopHalves) + " stop bits";
        return false;
    }
    static const tcflag_t sizes[] = { CS5, CS6, CS7, CS8 };
    if (!pty_ && (t.c_cflag & CSIZE) != sizes[m.bits - 5]) {
        why = std::to_string(m.bits) + " data bits";
        return false;
    }
    // Compares only whether parity is on; which kind rests on setParity()'s answer.
    if (!pty_ && ((t.c_cflag & PARENB) != 0) != (m.parity != 'N')) {
        why = std::string("parity ") + m.parity;
        return false;
    }
#endif
    return true;
}

void DevicePort::drainQt()
{
    const qint64 n = sp_.bytesAvailable();
    if (n <= 0)
        return;
    uint8_t *p = rx_.reserve(static_cast<size_t>(n));
    const qint64 got = sp_.read(reinterpret_cast<char *>(p), n);
    // read() gives -1 on failure, which as a size_t would be a huge count, so it is committed as
    // 0.
    rx_.commit(got > 0 ? static_cast<size_t>(got) : 0);
}

void DevicePort::pull()
{
#ifdef Q_OS_UNIX
    // No check of state_ here: bytes read before a loss can still be fetched after it. With rx_
    // empty, adopt() swaps the buffers, which keeps the lock short.
    std::lock_guard<std::mutex> hold(inLock_);
    if (!incoming_.empty())
        rx_.adopt(incoming_);
#else
    if (state_ != Open)
        return;
    drainQt();
    if (sp_.waitForReadyRead(0))
        drainQt();
    // A wait of 0 ms that finds nothing leaves a timeout error behind, which is no fault of the
    // port.
    sp_.clearError();
#endif
}

// On Unix true means the driver took the byte, not that it has left the line. The write goes past
// QSerialPort's buffer, so no event loop is needed. With timeoutMs at 0 there is one attempt and
// no waiting.
bool DevicePort::send(uint8_t b, int timeoutMs)
{
    if (state_ != Open)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
#ifdef Q_OS_UNIX
    const int fd = static_cast<int>(sp_.handle());
    for (;;) {
        const ssize_t n = ::write(fd, &b, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            lose();
            return false;
        }
        // Reached when the driver's buffer is full. poll() waits for room at most for the time
        // left, then the write is tried again.
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        pollfd p { fd, POLLOUT, 0 };
        ::poll(&p, 1, static_cast<int>(left));
    }
#else
    sp_.write(reinterpret_cast<const char *>(&b), 1);
    while (sp_.bytesToWrite() > 0) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !sp_.waitForBytesWritten(static_cast<int>(left)))
            break;
    }
    if (sp_.bytesToWrite() == 0)
        return true;
    // Drops the byte, or it could still go out after the caller was told it failed.
    sp_.clear(QSerialPort::Output);
    return false;
#endif
}

// Asks the descriptor itself, without waiting, whether a ReadError means a hang-up. Elsewhere a
// ReadError is taken as the loss.
bool DevicePort::reallyGone()
{
#ifdef Q_OS_UNIX
    pollfd p { static_cast<int>(sp_.handle()), POLLIN, 0 };
    return ::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return true;
#endif
}

void DevicePort::lose()
{
    if (state_ != Open)
        return;
    // Joined before pull(), so the reader can add nothing after the last bytes are fetched.
    stopReader();
    pull(); // what came before the loss is kept
    drainQt();
    // Set after pull(), which outside Unix returns early unless the port is Open, and before
    // sp_.close(), so an error raised while closing does not start a second loss. onLost_ thus
    // runs once per loss, with the port already closed.
    state_ = Lost;
    sp_.close();
    if (onLost_)
        onLost_();
}

// A call while closed is dropped, not remembered for the next open().
void DevicePort::setDtr(bool on)
{
    if (state_ == Open && modemLines_)
        sp_.setDataTerminalReady(on);
}

void DevicePort::setRts(bool on)
{
    if (state_ == Open && modemLines_)
        sp_.setRequestToSend(on);
}

void DevicePort::setBreak(bool on)
{
    if (state_ != Open)
        return;
    sp_.setBreakEnabled(on);
    // A device that cannot send a break must not leave its error standing for later calls.
    sp_.clearError();
}

// Gives the LineBits of the inputs that are on: CTS and DCD together give 1 + 8 = 9. A closed port
// and a device without modem lines both read as 0.
uint32_t DevicePort::lines()
{
    if (state_ != Open || !modemLines_)
        return 0;
    const QSerialPort::PinoutSignals s = sp_.pinoutSignals();
    uint32_t r = 0;
    if (s & QSerialPort::ClearToSendSignal)
        r |= LineCts;
    if (s & QSerialPort::DataSetReadySignal)
        r |= LineDsr;
    if (s & QSerialPort::RingIndicatorSignal)
        r |= LineRi;
    if (s & QSerialPort::DataCarrierDetectSignal)
        r |= LineDcd;
    return r;
}

void DevicePort::close()
{
    if (state_ == Open) {
        drainQt();
#ifdef Q_OS_UNIX
        // Writes went straight to the driver; let them leave before the close,
        // but never hang on a line that does not move.
        const QDeadlineTimer limit(2000);
        int queued = 0;
        // Checks every 2 ms, for about 2 seconds at most; a failing ioctl(), as on a device that
        // has gone, ends the wait at once.
        while (::ioctl(static_cast<int>(sp_.handle()), TIOCOUTQ, &queued) == 0 && queued > 0 && !limit.hasExpired())
            ::usleep(2000);
#else
        sp_.waitForBytesWritten(1000);
#endif
    }
    // Set directly and not through lose(), so a wanted close does not call onLost_. The reader
    // runs until the next step; what it has read stays in incoming_ for a later pull().
    state_ = Lost;
    stopReader();
    if (sp_.isOpen())
        sp_.close();
}

std::string DevicePort::describe() const
{
    return path_.toStdString();
}

} // namespace kivocom
