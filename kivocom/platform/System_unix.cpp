// POSIX systems other than Linux.
#include "platform/System.h"
#include "platform/System_posix.h"

#include <QFileInfo>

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

namespace posix {

const Speed *moreSpeeds(size_t &count)
{
    count = 0;
    return nullptr;
}

} // namespace posix

void returnFreeMemory()
{
}

} // namespace kivocom
