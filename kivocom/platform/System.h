// What the library asks of the operating system beyond Qt. Each platform has
// its own file, and CMake picks it: System_linux.cpp, System_unix.cpp (other
// POSIX systems), System_other.cpp; System_posix.cpp holds what every POSIX
// system shares, with what it asks of the other two in System_posix.h.
#pragma once

#include "core/DeviceIdentity.h"
#include "core/Failure.h"
#include "core/ModeString.h"
#include "core/PortMap.h"

#include <QSerialPort>
#include <QString>
#include <string>

namespace kivocom {

// Why path cannot be a serial device for us: missing, not a character
// device, no permission (with the owning group). None when none of these.
Failure checkDeviceNode(const QString &path);

// The descriptor kind (ProcessFdLimit, SystemFdLimit) when no file can be
// opened right now, else None.
Failure::Kind descriptorShortage();

// Which process holds path open: "name (pid N)", or empty when not known.
std::string holderOf(const QString &path);

// True for a pseudo-terminal: it holds neither parity nor other data bits.
bool isPseudoTerminal(QSerialPort &port);
// The same for the device number of a node at path.
bool isPseudoTerminalNode(uint64_t rdev, const QString &path);

// Whether the driver can send one and a half stop bits (termios knows one or two).
bool takesOneAndHalfStop();

// How COM<n> is found when no setting names it.
ComNaming comNaming();

// The speed the driver of port runs at, as a number, or 0 when not known; and
// whether it sends two stop bits, with how many data bits and which parity.
struct DriverMode {
    bool known = false;
    int32_t baud = 0;
    bool twoStop = false;
    int bits = 8;
    bool parity = false;
};
DriverMode driverMode(QSerialPort &port);

// The lock files of the device at path that this process holds now, port
// having just opened it: they go with the process if it ends with the port open.
void notePortLock(const QSerialPort &port, const QString &path);

// Closes port, keeping the device itself referenced until Qt has removed
// its lock file: Qt closes its descriptor before the lock, and a
// pseudo-terminal's number goes to the next one who asks as soon as its last
// descriptor is closed, who would then find our lock still there. What the
// driver still has to send leaves within drainMs on a thread of its own, the
// caller does not wait for it.
void closeHoldingDevice(QSerialPort &port, int drainMs = 0);

// Gives heap pages that are free again back to the system.
void returnFreeMemory();

} // namespace kivocom
