// Which device COM<n> names under each system's naming, both run here.
#include "core/PortMap.h"

#include <QtTest>

using namespace kivocom;

// Needed at global scope because QTest carries column values in QVariant; addColumn and QFETCH do
// not compile for this enum without it.
Q_DECLARE_METATYPE(kivocom::ComNaming)

class TestPortMap : public QObject {
    Q_OBJECT
private slots:
    void byNaming_data();
    void byNaming();
};

// QTest runs this once before byNaming, which then runs once per row. Values must follow the
// column order and types: a plain literal streams as QString, so the setting column needs an
// explicit QByteArray.
void TestPortMap::byNaming_data()
{
    QTest::addColumn<ComNaming>("naming");
    QTest::addColumn<int>("com");
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("listedAt");
    QTest::addColumn<QString>("line");
    const auto win = ComNaming::WindowsCom;
    const auto nth = ComNaming::NthPort;
    // Windows: COM<n> is the port of that name, listed or not; QSerialPort
    // lists it at \\.\COM<n>.
    QTest::newRow("Windows, listed") << win << 3 << QByteArray() << "COM3"
                                     << R"(\\.\COM3)"
                                     << QString::fromUtf8("COM3: COM3 – Prolific USB-to-Serial; Windows-Schnittstelle");
    QTest::newRow("Windows, two digits") << win << 12 << QByteArray() << "COM12"
                                         << R"(\\.\COM12)" << QString("COM12: COM12; Windows-Schnittstelle");
    // The listed name is com5, so the match ignores case: the device is spelled COM5 while the
    // path stays as listed.
    QTest::newRow("Windows, name in small letters") << win << 5 << QByteArray() << "COM5"
                                                    << R"(\\.\com5)" << QString("COM5: COM5; Windows-Schnittstelle");
    QTest::newRow("Windows, not listed") << win << 1 << QByteArray() << "COM1" << QString()
                                         << QString("COM1: COM1 (nicht vorhanden); Windows-Schnittstelle");
    // COM3 is in the list, yet the setting wins and no listed path is reported.
    QTest::newRow("Windows, the setting first")
        << win << 3 << QByteArray("loopback") << "loopback" << QString()
        << QString::fromUtf8("COM3: Rückschleife im Speicher (loopback); gesetzt in KIVOCOM_COM3");
    QTest::newRow("Windows, no COM0") << win << 0 << QByteArray() << QString() << QString()
                                      << QString::fromUtf8("COM0: kein Gerät");
    // Elsewhere: the n-th listed port, whatever its name.
    QTest::newRow("n-th, first")
        << nth << 1 << QByteArray() << R"(\\.\COM3)"
        << R"(\\.\COM3)"
        << QString::fromUtf8(R"(COM1: \\.\COM3 – Prolific USB-to-Serial; serielle Schnittstelle 1 dieses Rechners)");
    // The list holds three ports, so 4 is the first number past its end.
    QTest::newRow("n-th, beyond the list")
        << nth << 4 << QByteArray() << QString() << QString() << QString::fromUtf8("COM4: kein Gerät");
    QTest::newRow("n-th, the setting first")
        << nth << 1 << QByteArray("/dev/ttyUSB0") << "/dev/ttyUSB0" << QString()
        << QString("COM1: /dev/ttyUSB0 (nicht vorhanden); gesetzt in KIVOCOM_COM1");
}

void TestPortMap::byNaming()
{
    QFETCH(ComNaming, naming);
    QFETCH(int, com);
    QFETCH(QByteArray, setting);
    QFETCH(QString, device);
    QFETCH(QString, listedAt);
    QFETCH(QString, line);
    // COM12 stands second and com5 third, so number and position disagree and the two namings
    // cannot pass for each other.
    const QList<PortEntry> ports { { "COM3", R"(\\.\COM3)", "Prolific USB-to-Serial", "Prolific", {} },
        { "COM12", R"(\\.\COM12)", {}, {}, {} }, { "com5", R"(\\.\com5)", {}, {}, {} } };
    const PortTarget t = mapCom(com, setting, ports, naming);
    QCOMPARE(t.device, device);
    QCOMPARE(t.info.path, listedAt);
    // Presence is derived from the listed path: an empty one gives "(nicht vorhanden)" for COM1,
    // but not for loopback or where no device is mapped.
    QCOMPARE(describeCom(com, t, !t.info.path.isEmpty()), line);
}

QTEST_APPLESS_MAIN(TestPortMap)
#include "test_portmap.moc"
