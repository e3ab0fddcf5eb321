// What every POSIX system shares.
#include "platform/System_posix.h"
#include "platform/System.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <thread>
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

namespace posix {

QStringList lockFiles(const QString &path)
{
    QStringList names;
    for (const QString &p : { path, QFileInfo(path).canonicalFilePath() }) {
        QString name = p.startsWith(QLatin1String("/dev/")) ? p.mid(5) : p;
        name.replace(u'/', u'_');
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    QStringList files;
    for (const QString &dir : { QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/etc/locks"),
             QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"), QDir::tempPath() })
        for (const QString &name : names)
            files << dir + QStringLiteral("/LCK..") + name;
    return files;
}

} // namespace posix

namespace {

// The lock files this process's open devices hold, so the end of the
// process can take them along: the system closes a device at exit, but a
// lock file stays.
std::mutex &locksLock()
{
    static auto *m = new std::mutex;
    return *m;
}
std::map<const QSerialPort *, QStringList> &heldLocks()
{
    static auto *m = new std::map<const QSerialPort *, QStringList>;
    return *m;
}

// The first line of file names this process.
bool oursByPid(const QString &file)
{
    QFile lock(file);
    if (!lock.open(QIODevice::ReadOnly))
        return false;
    bool numeric = false;
    const long pid = QString::fromLatin1(lock.readLine(32).trimmed()).toLong(&numeric);
    return numeric && pid == long(::getpid());
}

void removeHeldLocks()
{
    std::lock_guard<std::mutex> g(locksLock());
    for (const auto &[port, files] : heldLocks())
        for (const QString &file : files)
            if (oursByPid(file))
                ::unlink(QFile::encodeName(file).constData());
}

// Waits at most ms for what the driver still holds to leave through fd, then closes it.
void drainAndClose(int fd, int ms)
{
    const int64_t until = nowMs() + ms;
    int queued = 0;
    while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && nowMs() < until)
        ::usleep(2000);
    ::close(fd);
}

} // namespace

void notePortLock(const QSerialPort &port, const QString &path)
{
    QStringList ours;
    for (const QString &file : posix::lockFiles(path))
        if (oursByPid(file))
            ours << file;
    std::lock_guard<std::mutex> g(locksLock());
    static const bool atEnd = std::atexit(removeHeldLocks) == 0;
    (void)atEnd;
    heldLocks()[&port] = ours;
}

void closeHoldingDevice(QSerialPort &port, int drainMs)
{
    const int hold = port.isOpen() ? ::fcntl(int(port.handle()), F_DUPFD_CLOEXEC, 0) : -1;
    {
        std::lock_guard<std::mutex> g(locksLock());
        heldLocks().erase(&port);
    }
    port.close();
    if (hold < 0)
        return;
    int queued = 0;
    if (drainMs <= 0 || ::ioctl(hold, TIOCOUTQ, &queued) != 0 || queued == 0) {
        ::close(hold);
        return;
    }
    // What the driver still holds leaves on a thread of its own: the
    // caller (the window) does not wait for a line that moves slowly or not at all.
    try {
        std::thread([hold, drainMs] { drainAndClose(hold, drainMs); }).detach();
    } catch (const std::system_error &) {
        ::close(hold);
    }
}

} // namespace kivocom
