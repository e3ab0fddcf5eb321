// Which device COM<n> is on this machine.
#pragma once

#include "core/NetAddress.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <string>

namespace kivocom {

// One serial port as the system lists it.
struct PortEntry {
    QString name; // "ttyUSB0"
    QString path; // "/dev/ttyUSB0"
    QString description;
    QString manufacturer;
    QString serial; // USB serial number, where the adapter has one
};

// What COM<n> is: its kind, decided here once, and where to find it.
struct PortTarget {
    enum Kind { None, Loopback, Device, Network };
    // Where the mapping came from.
    enum class Origin {
        None, // nothing maps the number
        Setting, // the variable KIVOCOM_COM<n>
        WindowsName, // the Windows port named COM<n>
        NthPort // the n-th of the machine's ports
    };
    Kind kind = None;
    Origin origin = Origin::None;
    int com = 0; // the number mapped
    QString device; // the path, for Device; the address as written, for Network
    NetAddress address; // for Network, when addressWrong is empty
    std::string addressWrong; // for Network: what is wrong with the address, in words
    PortEntry info; // what the system listed for the device; empty when not listed

    // The same target, its device now at path.
    PortTarget at(const QString &path) const
    {
        PortTarget t = *this;
        t.device = path;
        return t;
    }
};

// The variable that maps COM n: "KIVOCOM_COM<n>".
std::string settingName(int n);

// Where t's mapping came from, in words: "KIVOCOM_COM2",
// "Windows-Schnittstelle", "serielle Schnittstelle 2 dieses Rechners".
QString originWords(const PortTarget &t);

// The ports the system lists now, in COM order.
QList<PortEntry> machinePorts();

// COM order: on-board UARTs by number, then USB adapters by number, then the
// rest by name.
QList<PortEntry> inComOrder(QList<PortEntry> ports);

// How a system names its serial ports: Windows by their own COM numbers,
// the others by paths only, so COM<n> is the n-th of the listed ports.
enum class ComNaming { WindowsCom, NthPort };

// In this order: the setting (the value of KIVOCOM_COM<n>, a path,
// "loopback", rfc2217://HOST:PORT or tcp://HOST:PORT), then by naming the
// Windows port COM<n> or the n-th of ports.
PortTarget mapCom(int n, const QByteArray &setting, const QList<PortEntry> &ports, ComNaming naming);

// The entry whose device is path (the same file, also through a link), or null.
const PortEntry *findByPath(const QList<PortEntry> &ports, const QString &path);
// Where the adapter with this serial number is now, or empty.
QString findBySerial(const QList<PortEntry> &ports, const QString &serial);

// "COM1 /dev/ttyS0, COM2 /dev/ttyUSB0" or "keine".
QString portList(const QList<PortEntry> &ports);

// One line on what COM n is: its device and what the system says it is.
QString describeCom(int n, const PortTarget &t, bool present);

} // namespace kivocom
