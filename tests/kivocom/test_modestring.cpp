/*
 * Feeds mode strings such as "COM2:1200,N,8 ,2" to kivocom::parseMode and checks both outcomes.
 * Accepted strings must fill a LineMode with exact values; rejected ones must return false and
 * leave a German reason that names the faulty part. Each outcome has a table of rows and one test
 * body that runs once per row, with no port or device involved.
 */
#include "core/ModeString.h"

#include <QtTest>

using kivocom::LineMode;

// Qt Test pairs each test with its table by name: good_data() fills the rows for good(), so
// renaming one slot means renaming the other.
class TestModeString : public QObject {
    Q_OBJECT
private slots:
    void good_data();
    void good();
    void bad_data();
    void bad();
};

// Column names and types must match the QFETCH lines in good(). Stop bits are expected in halves
// so that 1.5 stays an integer: 1 gives 2, 1.5 gives 3, 2 gives 4.
void TestModeString::good_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("com");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QChar>("parity");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("stopHalves");
    QTest::newRow("presets") << QByteArray("COM2:1200,N,8 ,2") << 2 << 1200 << QChar('N') << 8 << 4;
    QTest::newRow("blanks everywhere") << QByteArray(" COM9 : 115200 , e , 7 , 1.5 ") << 9 << 115200 << QChar('E') << 7
                                       << 3;
    QTest::newRow("custom rate") << QByteArray("com12:250000,S,5,1") << 12 << 250000 << QChar('S') << 5 << 2;
    QTest::newRow("a million") << QByteArray("COM2:1000000,N,8,1") << 2 << 1000000 << QChar('N') << 8 << 2;
    QTest::newRow("seven digits, custom") << QByteArray("COM2:1234567,N,8,1") << 2 << 1234567 << QChar('N') << 8 << 2;
    // The largest int32 value still passes; one more is refused in bad_data().
    QTest::newRow("largest") << QByteArray("COM2:2147483647,N,8,1") << 2 << 2147483647 << QChar('N') << 8 << 2;
    QTest::newRow("odd, mark") << QByteArray("COM1:300,o,6,1") << 1 << 300 << QChar('O') << 6 << 2;
    // The number itself is the port map's business.
    QTest::newRow("COM0") << QByteArray("COM0:1200,M,8,2") << 0 << 1200 << QChar('M') << 8 << 4;
    QTest::newRow("negative COM") << QByteArray("COM-7:1200,N,8 ,2") << -7 << 1200 << QChar('N') << 8 << 4;
}

void TestModeString::good()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, com);
    QFETCH(int, baud);
    QFETCH(QChar, parity);
    QFETCH(int, bits);
    QFETCH(int, stopHalves);
    LineMode m;
    std::string why;
    QVERIFY2(kivocom::parseMode(mode.constData(), m, why), why.c_str());
    QCOMPARE(m.com, com);
    QCOMPARE(m.baud, baud);
    QCOMPARE(QChar(m.parity), parity);
    QCOMPARE(m.bits, bits);
    QCOMPARE(m.stopHalves, stopHalves);
}

// Each reason is only a fragment of the message, enough to tell which check refused the string.
void TestModeString::bad_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("parity") << QByteArray("COM2:1200,Q,8,1") << "Parität";
    QTest::newRow("zero baud") << QByteArray("COM2:0,N,8,1") << "Baudrate";
    QTest::newRow("baud text") << QByteArray("COM2:12x0,N,8,1") << "Baudrate";
    QTest::newRow("baud too big") << QByteArray("COM2:99999999999,N,8,1")
                                  << QString::fromUtf8("„99999999999“ ist zu groß");
    QTest::newRow("baud past int32") << QByteArray("COM2:2147483648,N,8,1") << QString::fromUtf8("ist zu groß");
    QTest::newRow("negative baud") << QByteArray("COM2:-1200,N,8,1") << "keine positive ganze Zahl";
    QTest::newRow("nine bits") << QByteArray("COM2:1200,N,9,1") << "Datenbits";
    QTest::newRow("three stop bits") << QByteArray("COM2:1200,N,8,3") << "Stoppbits";
    // Text after the third comma counts as the stop bits, so "1,x" is reported there and not as a
    // surplus field.
    QTest::newRow("extra field") << QByteArray("COM2:1200,N,8,1,x") << "Stoppbits";
    QTest::newRow("missing field") << QByteArray("COM2:1200,N,8") << "Kommas";
    QTest::newRow("no number") << QByteArray("COM:1200,N,8,1") << "Portnummer";
    QTest::newRow("no colon") << QByteArray("COM2 1200,N,8,1") << "„:“";
    QTest::newRow("not COM") << QByteArray("LPT1:1200,N,8,1") << "mit COM beginnen";
    QTest::newRow("empty") << QByteArray("") << "mit COM beginnen";
}

void TestModeString::bad()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, reason);
    LineMode m;
    std::string why;
    QVERIFY(!kivocom::parseMode(mode.constData(), m, why));
    QVERIFY2(QString::fromStdString(why).contains(reason), why.c_str());
    QVERIFY2(QString::fromStdString(why).startsWith(QString::fromUtf8("Modus „")), why.c_str());
    // A null mode must be refused too; only the result is checked, not the reason.
    QVERIFY(!kivocom::parseMode(nullptr, m, why));
}

QTEST_APPLESS_MAIN(TestModeString)
#include "test_modestring.moc"
