// What only Linux has: pseudo-terminal majors, pipe2, /proc, malloc_trim.
#include "System.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kivocom {

std::string holderOf(const QString &path)
{
    // Links are resolved first, because the descriptors under /proc point to the real device path.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLong(&numeric);
        if (!numeric)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // A process whose fd directory cannot be read gives no entries and is passed over, so an
        // empty answer does not prove that the device is free.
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

bool isPseudoTerminal(QSerialPort &port)
{
    const int fd = static_cast<int>(port.handle());
    // Unix98 pseudo-terminal slaves have majors 136 to 143.
    struct stat st { };
    // st_rdev is the device the node stands for; st_dev would be the file system it lies on. A
    // failed fstat counts as no pseudo-terminal.
    return ::fstat(fd, &st) == 0 && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

int makeWakePipe(int fds[2])
{
    // Both flags are set as the pipe is created, leaving no moment in which another thread's fork
    // and exec could inherit it.
    return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0 ? 0 : errno;
}

void returnFreeMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

} // namespace kivocom
