/*
 * Decides what a COM number stands for and describes the result in German. machinePorts scans the
 * system and sorts the entries with keyOf; mapCom takes such a list together with the setting's
 * text and returns a PortTarget, which describeCom and originWords turn into words. Apart from the
 * short-lived scan cache in machinePorts, the functions work only on what they are given, though
 * findByPath also consults the file system to resolve links. On systems that name ports by path,
 * the sort order is the numbering, so changing it moves devices to other COM numbers.
 */
#include "core/PortMap.h"

#include "core/ModeString.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>
#include <tuple>

namespace kivocom {
namespace {

// Compared member by member from group down to name, so the name only breaks ties.
struct SortKey {
    int group;
    QString stem;
    long number;
    QString name;
    bool operator<(const SortKey &o) const
    {
        return std::tie(group, stem, number, name) < std::tie(o.group, o.stem, o.number, o.name);
    }
};

SortKey keyOf(const QString &name)
{
    // The lazy first group leaves all trailing digits to the second: "ttyS10" splits into "ttyS"
    // and 10, which sorts after ttyS2 where plain text order would not.
    static const QRegularExpression re(QStringLiteral("^(.*?)(\\d+)$"));
    const auto m = re.match(name);
    const QString stem = m.hasMatch() ? m.captured(1) : name;
    const long number = m.hasMatch() ? m.captured(2).toLong() : -1;
    static const QStringList onBoard
        = { "ttyS", "ttyAMA", "ttyO", "ttySAC", "ttymxc", "ttyTHS", "ttyMSM", "ttyHS", "ttyLP" };
    static const QStringList usb = { "ttyUSB", "ttyACM" };
    int group = 2;
    if (onBoard.contains(stem))
        group = 0;
    else if (usb.contains(stem))
        group = 1;
    // Names outside both lists are compared as whole text, with the number left out of play.
    if (group == 2)
        return { group, name, 0, name };
    // USB names drop their stem so that both kinds share one numbering: ttyACM0, ttyUSB0, ttyACM1,
    // ttyUSB1.
    return { group, group == 1 ? QString() : stem, number, name };
}

QString canonical(const QString &path)
{
    // canonicalFilePath is empty for a path that does not exist; keeping the path itself stops two
    // absent devices from comparing equal.
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

QString comLabel(int n)
{
    return QString::fromStdString(comName(n));
}

QString describeNetwork(const PortTarget &t)
{
    if (!t.addressWrong.empty())
        return QStringLiteral("%1 \u2013 keine gültige Netzadresse: %2")
            .arg(t.device, QString::fromStdString(t.addressWrong));
    if (!t.address.rfc2217)
        return QStringLiteral("%1 \u2013 Server im Netz, rohes TCP: %2")
            .arg(t.device, QString::fromUtf8(kRawTcpCarries));
    return QStringLiteral("%1 \u2013 Server im Netz, RFC\u00a02217").arg(t.device);
}

} // namespace

QList<PortEntry> inComOrder(QList<PortEntry> ports)
{
    // Expects keyOf to give a strict order; entries of the same name keep the order they came in.
    std::stable_sort(ports.begin(), ports.end(),
        [](const PortEntry &a, const PortEntry &b) { return keyOf(a.name) < keyOf(b.name); });
    return ports;
}

QList<PortEntry> machinePorts()
{
    // One scan serves the calls of a moment (the nine items of a list).
    static QList<PortEntry> ports;
    static QElapsedTimer age;
    // The timer is invalid until the first scan, which forces that scan. Afterwards a list may be
    // up to 300 ms old, so a port plugged in within that time shows up only later.
    if (age.isValid() && age.elapsed() < 300)
        return ports;
    age.start();
    QList<PortEntry> found;
    for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts())
        found.append({ p.portName(), p.systemLocation(), p.description(), p.manufacturer(), p.serialNumber() });
    ports = inComOrder(found);
    return ports;
}

const PortEntry *findByPath(const QList<PortEntry> &ports, const QString &path)
{
    // An exact match over the whole list comes first and needs no file access; only then are links
    // resolved. The pointer returned points into ports and lasts only as long as that list is
    // unchanged.
    for (const PortEntry &p : ports)
        if (p.path == path)
            return &p;
    const QString target = canonical(path);
    for (const PortEntry &p : ports)
        if (canonical(p.path) == target)
            return &p;
    return nullptr;
}

QString findBySerial(const QList<PortEntry> &ports, const QString &serial)
{
    // Without this, an empty serial would match the first port that has none.
    if (serial.isEmpty())
        return {};
    for (const PortEntry &p : ports)
        if (p.serial == serial)
            return p.path;
    return {};
}

QString portList(const QList<PortEntry> &ports)
{
    if (ports.isEmpty())
        return QStringLiteral("keine");
    QStringList parts;
    for (int i = 0; i < ports.size(); ++i)
        parts << comLabel(i + 1) + u' ' + ports[i].path;
    return parts.join(QStringLiteral(", "));
}

std::string settingName(int n)
{
    return "KIVOCOM_" + comName(n);
}

QString originWords(const PortTarget &t)
{
    switch (t.origin) {
    case PortTarget::Origin::Setting:
        return QString::fromStdString(settingName(t.com));
    case PortTarget::Origin::WindowsName:
        return QStringLiteral("Windows-Schnittstelle");
    case PortTarget::Origin::NthPort:
        return QStringLiteral("serielle Schnittstelle %1 dieses Rechners").arg(t.com);
    case PortTarget::Origin::None:
        break;
    }
    return {};
}

PortTarget mapCom(int n, const QByteArray &setting, const QList<PortEntry> &ports, ComNaming naming)
{
    PortTarget t;
    // Returns the default target, whose kind is None and whose com stays 0.
    if (n < 1)
        return t;
    t.com = n;
    const QByteArray value = setting.trimmed();
    // A setting that is not blank decides alone: even when its device is not listed, the lookup by
    // name or position below is not reached.
    if (!value.isEmpty()) {
        t.origin = PortTarget::Origin::Setting;
        t.device = QString::fromLocal8Bit(value);
        if (value.toLower() == "loopback") {
            t.kind = PortTarget::Loopback;
            t.device = QStringLiteral("loopback");
        } else if (looksLikeNetAddress(value.toStdString())) {
            // A malformed one keeps its reason, for Open and for the port's description.
            t.kind = PortTarget::Network;
            // The result is not needed, since addressWrong is filled exactly when parsing fails.
            // The kind stays Network either way, so a mistyped address is not taken for a device
            // path.
            parseNetAddress(t.device.toStdString(), t.address, t.addressWrong);
        } else {
            t.kind = PortTarget::Device;
            // Fills only the description; device keeps the path as set, which may be a link, and
            // info stays empty when nothing matches.
            if (const PortEntry *e = findByPath(ports, t.device))
                t.info = *e;
        }
        return t;
    }
    if (naming == ComNaming::WindowsCom) {
        // QSerialPort opens COM10 and above through \\.\COM10 by itself.
        t.kind = PortTarget::Device;
        // Set before the search, so COM7 is a Device target even while the system lists no such
        // port.
        t.device = comLabel(n);
        t.origin = PortTarget::Origin::WindowsName;
        for (const PortEntry &p : ports)
            if (p.name.compare(t.device, Qt::CaseInsensitive) == 0)
                t.info = p;
    } else if (n <= ports.size()) {
        t.kind = PortTarget::Device;
        // COM numbers start at 1 and the list at 0; a number beyond the list keeps kind None.
        t.info = ports[n - 1];
        t.device = t.info.path;
        t.origin = PortTarget::Origin::NthPort;
    }
    return t;
}

// One pattern for every kind of port: "COM<n>: what it is; where that came from".
QString describeCom(int n, const PortTarget &t, bool present)
{
    const QString com = comLabel(n) + QStringLiteral(": ");
    if (t.kind == PortTarget::None)
        return com + QStringLiteral("kein Gerät");
    const QString from
        = (t.origin == PortTarget::Origin::Setting ? QStringLiteral("; gesetzt in ") : QStringLiteral("; "))
        + originWords(t);
    if (t.kind == PortTarget::Loopback)
        return com + QStringLiteral("Rückschleife im Speicher (loopback)") + from;
    if (t.kind == PortTarget::Network)
        return com + describeNetwork(t) + from;
    const PortEntry &i = t.info;
    QStringList about;
    if (!i.description.isEmpty())
        about << i.description;
    // Skipped when the description already contains the manufacturer, to avoid naming it twice.
    if (!i.manufacturer.isEmpty() && !i.description.contains(i.manufacturer))
        about << i.manufacturer;
    if (!i.serial.isEmpty())
        about << QStringLiteral("Seriennummer ") + i.serial;
    QString line = com + t.device;
    if (!about.isEmpty())
        line += QStringLiteral(" \u2013 ") + about.join(QStringLiteral(", "));
    // present counts for devices only, as the loopback and network cases have returned by now.
    if (!present)
        line += QStringLiteral(" (nicht vorhanden)");
    return line + from;
}

} // namespace kivocom
