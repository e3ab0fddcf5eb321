// The German lines the tooltips make of the line counters, from tables of
// counter snapshots as the library hands them out.
#include "link/LineDiagnostics.h"

#include <QtTest>

using kivo::InputLine;
using kivo::LineCounts;
using kivo::LineDiagnostics;

// Puts InputLine into Qt's meta-type system, which the data columns and QFETCH go through.
Q_DECLARE_METATYPE(InputLine)

namespace {

// Counters a caller leaves unset are expected to read zero: successLines() wants "Rahmenfehler: 0"
// without ever having set frame.
LineCounts kept()
{
    LineCounts c;
    c.kind = LineCounts::Kept;
    return c;
}

LineCounts notKept()
{
    LineCounts c;
    c.kind = LineCounts::NotKept;
    return c;
}

// "f/p" is one poll with f framing and p parity errors, "f/p*n" n such
// polls, "-" a poll on a device without counters, "x" no port.
std::vector<LineCounts> polls(const QString &script)
{
    std::vector<LineCounts> out;
    for (const QString &word : script.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList times = word.split(u'*');
        // A default LineCounts stands for no port, so "x" needs no branch of its own below.
        LineCounts c;
        if (times[0] == "-") {
            c = notKept();
        } else if (times[0] != "x") {
            c = kept();
            c.frame = times[0].section(u'/', 0, 0).toUInt();
            c.parity = times[0].section(u'/', 1, 1).toUInt();
            // An optional third field counts overruns, as in "0/0/5". In "3/0" that section is
            // empty, and toUInt() makes 0 of it.
            c.overrun = times[0].section(u'/', 2, 2).toUInt();
        }
        // "3/0*24" appends 24 equal snapshots; a word without "*" appends one. A count that is
        // zero or no number appends nothing.
        for (int n = times.size() > 1 ? times[1].toInt() : 1; n > 0; --n)
            out.push_back(c);
    }
    return out;
}

const QString hint = QString::fromUtf8("Rahmen- oder Paritätsfehler nehmen zu: Baudrate und Parität prüfen.");

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data, so a new case needs
// just a new row there.
class TestLineDiag : public QObject {
    Q_OBJECT
private slots:
    void fromTheLibrary();
    void lineTips_data();
    void lineTips();
    void successLines();
    void hintOnGrowingErrors_data();
    void hintOnGrowingErrors();
};

void TestLineDiag::fromTheLibrary()
{
    // The values all differ, so a counter read from the wrong index fails its comparison.
    const uint32_t all[KIVOCOM_COUNTERS] = { 1, 2, 3, 4, 50, 60, 7, 8, 9, 10, 11 };
    LineCounts c = LineCounts::fromLibrary(KIVOCOM_COUNTERS, all);
    QCOMPARE(c.kind, LineCounts::Kept);
    QCOMPARE(c.cts, 1u);
    QCOMPARE(c.dcd, 4u);
    QCOMPARE(c.rx, 50u);
    QCOMPARE(c.tx, 60u);
    QCOMPARE(c.frame, 7u);
    QCOMPARE(c.parity, 8u);
    QCOMPARE(c.overrun, 9u);
    QCOMPARE(c.bufOverrun, 10u);
    QCOMPARE(c.brk, 11u);
    // A library that counts fewer fills only those.
    c = LineCounts::fromLibrary(4, all);
    // With a count of 4, index 3 (dcd) is the last one taken; rx must stay 0 although the array
    // holds 50 at index 4.
    QCOMPARE(c.kind, LineCounts::Kept);
    QCOMPARE(c.dcd, 4u);
    QCOMPARE(c.rx, 0u);
    QCOMPARE(LineCounts::fromLibrary(0, all).kind, LineCounts::NotKept);
    QCOMPARE(LineCounts::fromLibrary(-1, all).kind, LineCounts::NoPort);
    // The array holds 1 in the place of cts, so a 0 here shows that a negative count takes nothing
    // from it.
    QCOMPARE(LineCounts::fromLibrary(-1, all).cts, 0u);
}

void TestLineDiag::lineTips_data()
{
    QTest::addColumn<LineCounts>("counts");
    QTest::addColumn<InputLine>("line");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("tip");
    LineCounts c = kept();
    c.cts = 1;
    c.dsr = 6;
    // The largest 32-bit unsigned value; text made through a signed int would show -1.
    c.ri = 4294967295u;
    QTest::newRow("DSR off after six changes")
        << c << InputLine::Dsr << false
        << QString::fromUtf8("DSR (Data Set Ready): inaktiv\n6 Wechsel seit dem Öffnen");
    QTest::newRow("CTS on, one change") << c << InputLine::Cts << true
                                        << QString::fromUtf8("CTS (Clear To Send): aktiv\n1 Wechsel seit dem Öffnen");
    QTest::newRow("RI, the largest count")
        << c << InputLine::Ri << true
        << QString::fromUtf8("RI (Ring Indicator): aktiv\n4294967295 Wechsel seit dem Öffnen");
    // A kept count of zero still gets its number, unlike a device without counters.
    QTest::newRow("DCD unchanged") << c << InputLine::Dcd << false
                                   << QString::fromUtf8(
                                          "DCD (Data Carrier Detect): inaktiv\n0 Wechsel seit dem Öffnen");
    QTest::newRow("pseudo-terminal") << notKept() << InputLine::Dsr << false
                                     << QString::fromUtf8(
                                            "DSR (Data Set Ready): inaktiv\nDieses Gerät führt keine Zähler.");
    QTest::newRow("no port") << LineCounts() << InputLine::Cts << false
                             << QString("CTS (Clear To Send): inaktiv\nKein Port offen.");
}

void TestLineDiag::lineTips()
{
    QFETCH(LineCounts, counts);
    QFETCH(InputLine, line);
    QFETCH(bool, on);
    QFETCH(QString, tip);
    // Each row starts from a fresh object, so no earlier snapshot plays a part. The level comes
    // from the caller and the count from update().
    LineDiagnostics d;
    d.update(counts);
    QCOMPARE(d.lineTip(line, on), tip);
}

void TestLineDiag::successLines()
{
    // One object goes through all four snapshots, so their order matters: the hint depends on
    // growth since the snapshot before.
    LineDiagnostics d;
    LineCounts c = kept();
    c.rx = 1234;
    // One byte sent asks for the singular "1 Byte", next to "1234 Bytes" received.
    c.tx = 1;
    c.overrun = 2;
    c.bufOverrun = 3;
    c.brk = 1;
    d.update(c);
    // Overruns and a break alone bring no hint while framing and parity errors are 0.
    QCOMPARE(d.successTip("COM2: /dev/ttyS0"),
        QString::fromUtf8("COM2: /dev/ttyS0\n"
                          "Seit dem Öffnen: 1234 Bytes empfangen, 1 Byte gesendet\n"
                          "Rahmenfehler: 0, Paritätsfehler: 0\n"
                          "Überläufe: 2 im UART, 3 im Puffer\n"
                          "Empfangene Breaks: 1"));
    // Going from 0 to 4 and from 0 to 5 is the growth that brings the hint as the last line.
    c.frame = 4;
    c.parity = 5;
    d.update(c);
    // An empty title must leave no blank line at the top.
    QCOMPARE(d.successTip(QString()),
        QString::fromUtf8("Seit dem Öffnen: 1234 Bytes empfangen, 1 Byte gesendet\n"
                          "Rahmenfehler: 4, Paritätsfehler: 5\n"
                          "Überläufe: 2 im UART, 3 im Puffer\n"
                          "Empfangene Breaks: 1\n")
            + hint);
    d.update(notKept());
    QCOMPARE(d.successTip("COM2: /dev/pts/3"), QString::fromUtf8("COM2: /dev/pts/3\nDieses Gerät führt keine Zähler."));
    // Without a port the title stands alone, with no line about counters.
    d.update(LineCounts());
    QCOMPARE(d.successTip("COM2: lost"), QString("COM2: lost"));
}

void TestLineDiag::hintOnGrowingErrors_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("hinted");
    QTest::newRow("no errors") << "0/0 0/0 0/0" << false;
    QTest::newRow("framing errors grow") << "0/0 0/0 3/0" << true;
    QTest::newRow("parity errors grow") << "0/0 0/2" << true;
    // The first poll is measured against zero, so 3 errors already count as growth.
    QTest::newRow("errors from the first poll on") << "3/0" << true;
    QTest::newRow("still growing") << "1/0 2/0 3/1 4/1" << true;
    QTest::newRow("overruns are no hint") << "0/0 0/0/5 0/0/9" << false;
    // The hint outlasts the growth by 24 unchanged polls; the next row adds a 25th, which ends it.
    QTest::newRow("stopped growing, within the hold") << "0/0 3/0 3/0*24" << true;
    QTest::newRow("stopped growing, hold over") << "0/0 3/0 3/0*25" << false;
    QTest::newRow("grew again after the hold") << "3/0 3/0*30 4/0" << true;
    // The hold is over after 5/0*30. A count falling from 5 to 2 means a fresh start, so the 2 are
    // new errors.
    QTest::newRow("reopened with fewer errors") << "5/0*30 2/0" << true;
    QTest::newRow("reopened, clean") << "5/0*30 0/0" << false;
    // A fall to zero ends the hint at once, though the hold would still be running.
    QTest::newRow("reopened, clean, within the hold") << "0/0 5/0 0/0" << false;
    QTest::newRow("device without counters") << "2/0 -" << false;
    // Without the "x", 2 after 2 would be no growth; the closed port between them makes the same
    // count new again.
    QTest::newRow("closed and opened again") << "2/0*30 x 2/0" << true;
}

void TestLineDiag::hintOnGrowingErrors()
{
    QFETCH(QString, script);
    QFETCH(bool, hinted);
    LineDiagnostics d;
    // Just the state after the last poll is checked, so a row's script has to end at the moment it
    // is about.
    for (const LineCounts &c : polls(script))
        d.update(c);
    QCOMPARE(d.successTip("COM1").endsWith(hint), hinted);
    // Several growing polls, as in "still growing", must not add the hint more than once.
    QCOMPARE(d.successTip("COM1").count(hint), hinted ? 1 : 0);
}

// No application object is created, so nothing tested here may need one.
QTEST_APPLESS_MAIN(TestLineDiag)
#include "test_linediag.moc"
