// Which device COM<n> is on this machine.
#pragma once

#include <QList>
#include <QSerialPortInfo>
#include <QString>

namespace kivocom {

struct PortTarget {
    enum Kind { None, Loopback, Device };
    Kind kind = None;
    QString device; // path or port name, for Device
    QString origin; // how the number was mapped, for messages
};

// In this order: KIVOCOM_COM<n>, the Windows port COM<n>, the n-th serial
// port of the machine.
PortTarget mapCom(int n);

// The machine's serial ports in COM order: on-board UARTs by number, then
// USB adapters by number, then the rest by name.
QList<QSerialPortInfo> machinePorts();

// "COM1 /dev/ttyS0, COM2 /dev/ttyUSB0" or "none".
QString machinePortList();

// One line on what COM n is: its device and what the system says it is.
QString describeCom(int n);

} // namespace kivocom
