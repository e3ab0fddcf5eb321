// Systems without POSIX: QSerialPort does everything there.
#include "platform/System.h"

#include <QFileInfo>

namespace kivocom {

Failure checkDeviceNode(const QString &)
{
    return {};
}

Failure::Kind descriptorShortage()
{
    return Failure::None;
}

std::string holderOf(const QString &)
{
    return {};
}

bool isPseudoTerminal(QSerialPort &)
{
    return false;
}

bool isPseudoTerminalNode(uint64_t, const QString &)
{
    return false;
}

NodeMark markOf(const QString &path)
{
    const QFileInfo f(path);
    NodeMark m;
    m.link = f.isSymLink();
    // exists() follows links, so a dangling link gives link true with exists false; the ids and
    // pty are not filled in.
    m.exists = f.exists();
    return m;
}

bool takesOneAndHalfStop()
{
    return true;
}

ComNaming comNaming()
{
    return ComNaming::WindowsCom;
}

DriverMode driverMode(QSerialPort &)
{
    // known stays false, so the baud of 0 and the 8 data bits are defaults, not readings.
    return {};
}

void notePortLock(const QSerialPort &, const QString &)
{
}

void closeHoldingDevice(QSerialPort &port, int)
{
    // The drain time has no effect here.
    port.close();
}

void returnFreeMemory()
{
}

} // namespace kivocom
