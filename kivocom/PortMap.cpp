/*
 * Turns a COM number into a device, and that device into words for messages. mapCom lets an
 * environment variable override the number; otherwise Windows uses its own port name and other
 * systems index the sorted scan from machinePorts. machinePortList numbers that same scan, so its
 * list agrees with the mapping wherever the scan decides. describeCom puts the result of mapCom
 * into words.
 */
#include "PortMap.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <tuple>

namespace kivocom {
namespace {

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
    // The lazy first group leaves the whole run of trailing digits to the second: ttyUSB12 splits
    // into ttyUSB and 12 and so sorts after ttyUSB2. A greedy group would keep ttyUSB1 and leave
    // only 2.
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
    // These names compare as plain text, so rfcomm10 comes before rfcomm2.
    if (group == 2)
        return { group, name, 0, name };
    // With the USB stem blanked, both adapter kinds share one numbering: ttyACM0, ttyUSB0,
    // ttyACM1. On-board stems stay, so ttyAMA1 precedes ttyS0.
    return { group, group == 1 ? QString() : stem, number, name };
}

} // namespace

QList<QSerialPortInfo> machinePorts()
{
    // One scan serves the calls of a moment (the nine items of a list).
    static QList<QSerialPortInfo> ports;
    static QElapsedTimer age;
    if (age.isValid() && age.elapsed() < 300)
        return ports;
    // Started before the scan, so the scan's own duration counts toward the 300 ms. An empty
    // result is kept just as long.
    age.start();
    ports = QSerialPortInfo::availablePorts();
    std::stable_sort(ports.begin(), ports.end(),
        [](const QSerialPortInfo &a, const QSerialPortInfo &b) { return keyOf(a.portName()) < keyOf(b.portName()); });
    return ports;
}

QString machinePortList()
{
    const auto ports = machinePorts();
    if (ports.isEmpty())
        return QStringLiteral("none");
    QStringList parts;
    for (int i = 0; i < ports.size(); ++i)
        parts << QStringLiteral("COM%1 %2").arg(i + 1).arg(ports[i].systemLocation());
    return parts.join(QStringLiteral(", "));
}

QString describeCom(int n)
{
    const PortTarget t = mapCom(n);
    if (t.kind == PortTarget::None)
        return QStringLiteral("COM%1: nothing is there").arg(n);
    if (t.kind == PortTarget::Loopback)
        return QStringLiteral("loopback port (%1)").arg(t.origin);
    const QSerialPortInfo info(t.device);
    QStringList about;
    if (!info.description().isEmpty())
        about << info.description();
    if (!info.manufacturer().isEmpty() && !info.description().contains(info.manufacturer()))
        about << info.manufacturer();
    if (!info.serialNumber().isEmpty())
        about << QStringLiteral("serial ") + info.serialNumber();
    QString line = info.systemLocation().isEmpty() ? t.device : info.systemLocation();
    if (!about.isEmpty())
        line += QStringLiteral(" \u2013 ") + about.join(QStringLiteral(", "));
    // The line may already carry the description, so only its first word is tested as a path.
    // Names without a leading slash, such as COM3, are not looked up as files.
    if (!QFileInfo::exists(line.section(QLatin1Char(' '), 0, 0)) && t.device.startsWith(QLatin1Char('/')))
        line += QStringLiteral(" (not present)");
    return line;
}

PortTarget mapCom(int n)
{
    PortTarget t;
    if (n < 1)
        return t;
    const QByteArray var = "KIVOCOM_COM" + QByteArray::number(n);
    // A variable that holds only blanks counts as unset.
    const QByteArray value = qgetenv(var.constData()).trimmed();
    if (!value.isEmpty()) {
        t.origin = QString::fromLatin1(var);
        if (value.toLower() == "loopback") {
            t.kind = PortTarget::Loopback;
            t.device = QStringLiteral("loopback");
        } else {
            t.kind = PortTarget::Device;
            t.device = QString::fromLocal8Bit(value);
        }
        return t;
    }
#ifdef Q_OS_WIN
    t.kind = PortTarget::Device;
    t.device = QStringLiteral("COM%1").arg(n);
    t.origin = QStringLiteral("Windows port");
#else
    const auto ports = machinePorts();
    // A number past the last port leaves the kind at None, which describeCom reports as nothing
    // there.
    if (n <= ports.size()) {
        t.kind = PortTarget::Device;
        t.device = ports[n - 1].systemLocation();
        t.origin = QStringLiteral("serial port %1 of this machine").arg(n);
    }
#endif
    return t;
}

} // namespace kivocom
