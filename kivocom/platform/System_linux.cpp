// What only Linux has: pseudo-terminal majors, its own speeds, /proc, malloc_trim.
#include "platform/System.h"
#include "platform/System_posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kivocom {

namespace {

std::string nameOf(const QString &pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray("?");
    return name.toStdString() + " (pid " + pid.toStdString() + ")";
}

// The live process named by a lock file of the device.
QString lockOwner(const QString &path)
{
    for (const QString &file : posix::lockFiles(path)) {
        QFile lock(file);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        bool numeric = false;
        QString pid = QString::fromLatin1(lock.readLine(32).trimmed());
        if (pid.toLong(&numeric) > 0 && numeric && QFileInfo::exists(QStringLiteral("/proc/") + pid))
            return pid;
    }
    return {};
}

// Whether the terminal at path is held exclusively (TIOCEXCL).
bool heldExclusively(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int excl = 0;
#ifdef TIOCGEXCL
    if (::ioctl(fd, TIOCGEXCL, &excl) != 0)
        excl = 0;
#endif
    ::close(fd);
    return excl != 0;
}

// The other processes that have path open.
QStringList openersOf(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QString self = QString::number(::getpid());
    QStringList found;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLong(&numeric);
        if (!numeric || pid == self)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
            if (fd.symLinkTarget() == target) {
                found << pid;
                break;
            }
    }
    return found;
}

} // namespace

// Busy means locked or held exclusively. Others may merely have the device
// open as well (the far end of a pseudo-terminal keeps its slave open): the
// one that holds it exclusively is named only when no other has it open.
std::string holderOf(const QString &path)
{
    const QString owner = lockOwner(path);
    if (!owner.isEmpty())
        return nameOf(owner);
    if (!heldExclusively(path))
        return {};
    const QStringList openers = openersOf(path);
    return openers.size() == 1 ? nameOf(openers.front()) : std::string();
}

bool isPseudoTerminalNode(uint64_t rdev, const QString &)
{
    // Unix98 pseudo-terminal slaves have majors 136 to 143.
    return major(rdev) >= 136 && major(rdev) <= 143;
}

bool isPseudoTerminal(QSerialPort &port)
{
    const int fd = static_cast<int>(port.handle());
    struct stat st { };
    return ::fstat(fd, &st) == 0 && isPseudoTerminalNode(uint64_t(st.st_rdev), {});
}

namespace posix {

const Speed *moreSpeeds(size_t &count)
{
    static const Speed speeds[] = {
        { B460800, 460800 },
        { B500000, 500000 },
        { B576000, 576000 },
        { B921600, 921600 },
        { B1000000, 1000000 },
        { B1152000, 1152000 },
        { B1500000, 1500000 },
        { B2000000, 2000000 },
    };
    count = sizeof speeds / sizeof speeds[0];
    return speeds;
}

} // namespace posix

void returnFreeMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

} // namespace kivocom
