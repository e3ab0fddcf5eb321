// What every POSIX system shares.
#include "platform/System_posix.h"
#include "platform/System.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kivocom {

Failure checkDeviceNode(const QString &path)
{
    const std::string dev = path.toStdString();
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    if (::stat(native.constData(), &st) != 0)
        return failure(errno == ENOENT || errno == ENOTDIR ? Failure::Missing : kindOfErrno(errno), dev, errno);
    if (::access(native.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        const struct group *g = ::getgrgid(st.st_gid);
        const std::string grp = g ? g->gr_name : std::to_string(st.st_gid);
        return failure(st.st_gid == 0 ? Failure::NoAccessRoot : Failure::NoAccess, dev, EACCES, grp);
    }
    if (!S_ISCHR(st.st_mode))
        return failure(Failure::NotSerial, dev);
    return {};
}

namespace {

// When the node last changed, as finely as the system keeps it: a link made
// anew at once may get the inode of the old one, in the same second.
uint64_t changeStamp(const struct stat &s)
{
#if defined(KIVO_STAT_CTIM)
    return uint64_t(s.st_ctim.tv_sec) * 1000000000u + uint64_t(s.st_ctim.tv_nsec);
#elif defined(KIVO_STAT_CTIMESPEC)
    return uint64_t(s.st_ctimespec.tv_sec) * 1000000000u + uint64_t(s.st_ctimespec.tv_nsec);
#else
    return uint64_t(s.st_ctime) * 1000000000u;
#endif
}

} // namespace

NodeMark markOf(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    NodeMark m;
    struct stat st { };
    const auto idOf = [](const struct stat &s) {
        return NodeMark::Id { uint64_t(s.st_dev), uint64_t(s.st_ino), changeStamp(s) };
    };
    if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        m.link = true;
        m.linkId = idOf(st);
    }
    if (::stat(native.constData(), &st) == 0) {
        m.exists = true;
        m.nodeId = idOf(st);
        m.nodeId.stamp = uint64_t(st.st_rdev); // a node's times change with every write
        m.pty = isPseudoTerminalNode(uint64_t(st.st_rdev), path);
    }
    return m;
}

Failure::Kind descriptorShortage()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return Failure::None;
    }
    return errno == EMFILE || errno == ENFILE ? kindOfErrno(errno) : Failure::None;
}

DriverMode driverMode(QSerialPort &port)
{
    const int fd = static_cast<int>(port.handle());
    DriverMode d;
    termios t {};
    if (::tcgetattr(fd, &t) != 0)
        return d;
    static const posix::Speed speeds[] = {
        { B50, 50 },
        { B75, 75 },
        { B110, 110 },
        { B134, 134 },
        { B150, 150 },
        { B200, 200 },
        { B300, 300 },
        { B600, 600 },
        { B1200, 1200 },
        { B1800, 1800 },
        { B2400, 2400 },
        { B4800, 4800 },
        { B9600, 9600 },
        { B19200, 19200 },
        { B38400, 38400 },
        { B57600, 57600 },
        { B115200, 115200 },
        { B230400, 230400 },
    };
    const speed_t got = ::cfgetospeed(&t);
    for (const auto &s : speeds)
        if (s.code == got)
            d.baud = s.baud;
    size_t more = 0;
    const posix::Speed *extra = posix::moreSpeeds(more);
    for (size_t i = 0; i < more; ++i)
        if (extra[i].code == got)
            d.baud = extra[i].baud;
    static const struct {
        tcflag_t size;
        int bits;
    } sizes[] = { { CS5, 5 }, { CS6, 6 }, { CS7, 7 }, { CS8, 8 } };
    for (const auto &s : sizes)
        if ((t.c_cflag & CSIZE) == s.size)
            d.bits = s.bits;
    d.twoStop = (t.c_cflag & CSTOPB) != 0;
    d.parity = (t.c_cflag & PARENB) != 0;
    d.known = true;
    return d;
}

bool takesOneAndHalfStop()
{
    return false;
}

ComNaming comNaming()
{
    return ComNaming::NthPort;
}

void closeHoldingDevice(QSerialPort &port)
{
    const int hold = port.isOpen() ? ::fcntl(int(port.handle()), F_DUPFD_CLOEXEC, 0) : -1;
    port.close();
    if (hold >= 0)
        ::close(hold);
}

} // namespace kivocom
