// POSIX systems other than Linux.
#include "System.h"

#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kivocom {

std::string holderOf(const QString &)
{
    return {};
}

bool isPseudoTerminal(QSerialPort &)
{
    // No portable way to tell from the slave side: every setting is checked.
    return false;
}

bool isPseudoTerminalNode(uint64_t, const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.startsWith(QLatin1String("/dev/pts/")) || real.startsWith(QLatin1String("/dev/ttyp"));
}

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

void returnFreeMemory()
{
}

} // namespace kivocom
