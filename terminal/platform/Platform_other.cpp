// Systems without POSIX: large buffers stay in the heap; a log's file is
// opened through Qt, and which file a path names is not told.
#include "platform/Platform.h"

#include "files/FileWords.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace kivo {

void returnFreeMemory()
{
}

void largeBuffersInPages()
{
}

bool pagesOfTheirOwn()
{
    return false;
}

void *mapPages(size_t)
{
    return nullptr;
}

void *growPages(void *, size_t, size_t)
{
    return nullptr;
}

void unmapPages(void *, size_t)
{
}

size_t pageSize()
{
    return 4096;
}

long sharpenSleeps()
{
    return -1;
}

void relaxSleeps(long)
{
}

bool openForWriting(QFile &file, const QString &path, bool append, FileKind *kind, QString *why)
{
    const QFileInfo info(path);
    *kind = !info.exists() || info.isFile() ? FileKind::Regular : FileKind::Other;
    QIODevice::OpenMode how = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (*kind == FileKind::Regular)
        how |= append ? QIODevice::Append : QIODevice::Truncate;
    file.setFileName(path);
    errno = 0;
    if (!file.open(how)) {
        *why = fileErrorWords(errno, file.error());
        return false;
    }
    return true;
}

FileIdentity identityOf(const QFile &)
{
    return {};
}

FileIdentity identityAt(const QString &)
{
    return {};
}

void ignoreBrokenPipes()
{
}

void brokenPipesFailOnThisThread()
{
}

} // namespace kivo
