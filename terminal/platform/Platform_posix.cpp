// What every POSIX system shares.
#include "platform/Platform.h"

#include "files/FileWords.h"
#include "platform/Files.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

bool pagesOfTheirOwn()
{
    return true;
}

void *mapPages(size_t size)
{
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void unmapPages(void *p, size_t size)
{
    ::munmap(p, size);
}

size_t pageSize()
{
    static const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? size_t(size) : 4096;
}

namespace {

FileKind kindOf(mode_t mode)
{
    return S_ISREG(mode) ? FileKind::Regular : S_ISFIFO(mode) ? FileKind::Fifo : FileKind::Other;
}

FileIdentity identityFrom(const struct stat &st)
{
    return FileIdentity { true, uint64_t(st.st_dev), uint64_t(st.st_ino) };
}

} // namespace

bool openForWriting(QFile &file, const QString &path, bool append, FileKind *kind, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK the open of a FIFO waits until someone opens it to
    // read, maybe for ever; with it, it fails at once with ENXIO. Append or
    // cut are decided once it is known what the file is.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        struct stat st { };
        if (err == ENXIO && ::stat(name.constData(), &st) == 0 && S_ISFIFO(st.st_mode))
            *why = QStringLiteral("niemand liest diese FIFO (sie nimmt erst etwas an, wenn ein Programm sie "
                                  "zum Lesen öffnet)");
        else
            *why = errnoWords(err);
        return false;
    }
    struct stat st { };
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    *kind = err ? FileKind::Other : kindOf(st.st_mode);
    // Writes wait on the writer's thread, as on a slow disk.
    const int flags = ::fcntl(fd, F_GETFL);
    if (!err
        && (flags < 0
            || ::fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | (append && *kind == FileKind::Regular ? O_APPEND : 0))
                != 0))
        err = errno;
    if (!err && !append && *kind == FileKind::Regular && ::ftruncate(fd, 0) != 0)
        err = errno;
    if (err) {
        ::close(fd);
        *why = errnoWords(err);
        return false;
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = fileErrorWords(0, file.error());
        return false;
    }
    return true;
}

FileIdentity identityOf(const QFile &file)
{
    struct stat st { };
    return file.handle() >= 0 && ::fstat(file.handle(), &st) == 0 ? identityFrom(st) : FileIdentity {};
}

FileIdentity identityAt(const QString &path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? identityFrom(st) : FileIdentity {};
}

void ignoreBrokenPipes()
{
    struct sigaction sa { };
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

// Blocked, the signal of a write to a closed pipe stays pending on this
// thread and the write fails with EPIPE.
void brokenPipesFailOnThisThread()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace kivo
