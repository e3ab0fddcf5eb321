// What System_posix.cpp asks of the file of its system (System_linux.cpp or
// System_unix.cpp).
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <termios.h>

namespace kivocom::posix {

// A speed code of termios and the rate it stands for.
struct Speed {
    speed_t code;
    int32_t baud;
};
// The speeds beyond POSIX's list that this system names; count says how many.
const Speed *moreSpeeds(size_t &count);

// Where a lock file of the device at path may be, as QSerialPort and other
// serial programs write them ("LCK..ttyUSB0", the pid on its first line).
QStringList lockFiles(const QString &path);

} // namespace kivocom::posix
