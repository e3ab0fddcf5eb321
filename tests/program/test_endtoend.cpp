// The real window with the real library; a pseudo-terminal plays the target.
#include "support/PtyPair.h"
#include "support/WindowOnPort.h"
#include "window/KIVO_trm5.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <functional>
#include <thread>

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { closeWindow(w); }
    void typingGoesOutInCapitals();
    void targetLinesShow();
    void resetPausesOnTheLine();
    void disassemblePausesOnTheLine();
    void loopbackIndicatorsFollowSwitches();
    void loopbackCountsPulsesBetweenPolls();
    void loopbackBreakHoldsTheLine();
    void ptyKeepsNoCounters();
    void pulledAndReturned();
    void floodArrivesWholeWhileTheTickGoesOn();

private:
    TForm1 *w = nullptr;
    std::unique_ptr<PtyPair> pty;
};

void TestEndToEnd::init()
{
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->ok());
    openWindowOn(w, pty->slave());
}

void TestEndToEnd::typingGoesOutInCapitals()
{
    QTest::keyClicks(w->MemoTextOut, "kivo");
    QTest::keyClick(w->MemoTextOut, Qt::Key_Return);
    QCOMPARE(pty->read(5), QByteArray("KIVO\r"));
    QTest::keyClicks(w->MemoBinOut, "255");
    QTest::keyClick(w->MemoBinOut, Qt::Key_Return);
    QCOMPARE(pty->read(1), QByteArray("\xff"));
}

void TestEndToEnd::targetLinesShow()
{
    pty->write("A\r\nB");
    CompactMemo &lines = *w->MemoTextIn;
    QTRY_COMPARE_WITH_TIMEOUT(lines.line(1), QString("B"), 2000);
    QCOMPARE(lines.line(0), QString("A\r"));
    QCOMPARE(w->MemoBinIn->line(0), QString("65 13 10 66 "));
}

void TestEndToEnd::resetPausesOnTheLine()
{
    // Half the asked pauses: the far end stamps a byte when its thread gets to
    // read it, which a loaded machine delays, shortening the gap after it.
    std::vector<FarEndReader::Arrival> got;
    clickReset(*w, pty->master(), 10, 100, &got);
    QVERIFY2(!got.empty() && got[0].ms >= 200, "the DTR pulse comes first");
}

void TestEndToEnd::disassemblePausesOnTheLine()
{
    FarEndReader reader(pty->master(), 8);
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    const auto got = reader.wait();
    QCOMPARE(got.size(), size_t(8));
    for (size_t i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].byte, uint8_t('*'));
        if (i > 0)
            QVERIFY2(got[i].ms - got[i - 1].ms >= 20, qPrintable(QString::number(got[i].ms - got[i - 1].ms)));
    }
}

void TestEndToEnd::loopbackIndicatorsFollowSwitches()
{
    w->CloseClick();
    qputenv("KIVOCOM_COM2", "loopback");
    QTest::mouseClick(w->Open, Qt::LeftButton);
    QCOMPARE(w->Success->text(), QString::fromUtf8("COM2 geöffnet"));
    QTest::mouseClick(w->DTRsel, Qt::LeftButton, {}, QPoint(5, 8));
    QTRY_VERIFY_WITH_TIMEOUT(w->DSRin->isChecked(), 1000);
    QVERIFY(w->DCDin->isChecked());
    QVERIFY(w->RIin->isChecked());
    QVERIFY(!w->CTSin->isChecked());
    QTest::mouseClick(w->RTSsel, Qt::LeftButton, {}, QPoint(5, 8));
    QTRY_VERIFY_WITH_TIMEOUT(w->CTSin->isChecked(), 1000);
    // The echo comes back in capitals.
    QTest::keyClicks(w->MemoTextOut, "hi");
    CompactMemo &lines = *w->MemoTextIn;
    QTRY_COMPARE_WITH_TIMEOUT(lines.line(0), QString("HI"), 1000);
}

namespace {
void openLoopback(TForm1 *w)
{
    w->CloseClick();
    qputenv("KIVOCOM_COM2", "loopback");
    QTest::mouseClick(w->Open, Qt::LeftButton);
    QCOMPARE(w->Success->text(), QString::fromUtf8("COM2 geöffnet"));
}
void click(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 8));
}
} // namespace

void TestEndToEnd::loopbackCountsPulsesBetweenPolls()
{
    openLoopback(w);
    // Wait for a poll, then switch DTR on and off three times before the next.
    QTRY_VERIFY_WITH_TIMEOUT(w->DSRin->toolTip().contains("0 Wechsel"), 1000);
    for (int i = 0; i < 6; ++i)
        click(w->DTRsel);
    QVERIFY(!w->DTRsel->isChecked());
    const QString six = QString::fromUtf8(": inaktiv\n6 Wechsel seit dem Öffnen");
    QTRY_COMPARE_WITH_TIMEOUT(w->DSRin->toolTip(), QString("DSR (Data Set Ready)") + six, 1000);
    QCOMPARE(w->DCDin->toolTip(), QString("DCD (Data Carrier Detect)") + six);
    QCOMPARE(w->RIin->toolTip(), QString("RI (Ring Indicator)") + six);
    QCOMPARE(w->CTSin->toolTip(), QString::fromUtf8("CTS (Clear To Send): inaktiv\n0 Wechsel seit dem Öffnen"));
    QVERIFY(!w->DSRin->isChecked() && !w->DCDin->isChecked() && !w->RIin->isChecked() && !w->CTSin->isChecked());

    // Left on: the checks say on, the counts one more.
    click(w->DTRsel);
    QTRY_VERIFY_WITH_TIMEOUT(w->DSRin->isChecked(), 1000);
    QCOMPARE(w->DSRin->toolTip(), QString::fromUtf8("DSR (Data Set Ready): aktiv\n7 Wechsel seit dem Öffnen"));
    QVERIFY(w->DCDin->isChecked() && w->RIin->isChecked() && !w->CTSin->isChecked());
}

void TestEndToEnd::loopbackBreakHoldsTheLine()
{
    openLoopback(w);
    QTest::keyClicks(w->MemoTextOut, "a");
    CompactMemo &lines = *w->MemoTextIn;
    QTRY_COMPARE_WITH_TIMEOUT(lines.line(0), QString("A"), 1000);

    click(w->TXDsel);
    QVERIFY(w->TXDsel->isChecked());
    QTest::keyClicks(w->MemoTextOut, "bcd");
    QTRY_VERIFY_WITH_TIMEOUT(w->Success->toolTip().contains("4 Bytes gesendet"), 1000);
    const QString tip = w->Success->toolTip();
    QVERIFY2(tip.contains("Seit dem Öffnen: 1 Byte empfangen"), qPrintable(tip));
    QVERIFY2(tip.contains("Empfangene Breaks: 1"), qPrintable(tip));
    QVERIFY2(!tip.contains("Baudrate"), qPrintable(tip));
    QTest::qWait(300); // a poll or two more: still nothing came back
    QCOMPARE(lines.line(0), QString("A"));
    QCOMPARE(w->MemoBinIn->line(0), QString("65 "));
    QCOMPARE(w->Success->text(), QString::fromUtf8("COM2 geöffnet"));

    click(w->TXDsel);
    QTest::keyClicks(w->MemoTextOut, "e");
    QTRY_COMPARE_WITH_TIMEOUT(lines.line(0), QString("AE"), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(w->Success->toolTip().contains("2 Bytes empfangen, 5 Bytes gesendet"), 1000);
    QVERIFY(w->Success->toolTip().contains("Empfangene Breaks: 1"));
}

void TestEndToEnd::ptyKeepsNoCounters()
{
    const QString none = QString::fromUtf8("Dieses Gerät führt keine Zähler.");
    QTRY_VERIFY_WITH_TIMEOUT(w->Success->toolTip().endsWith(u'\n' + none), 1000);
    for (QCheckBox *box : { w->CTSin, w->DSRin, w->RIin, w->DCDin }) {
        QVERIFY(box->toolTip().startsWith(box->text() + " ("));
        QVERIFY2(box->toolTip().endsWith(QString::fromUtf8(": inaktiv\n") + none), qPrintable(box->toolTip()));
        QVERIFY(!box->isChecked());
    }
    // Nothing else changes: bytes both ways, the status as it was.
    click(w->DTRsel);
    pty->write("ok\r");
    QTRY_COMPARE_WITH_TIMEOUT(w->MemoTextIn->line(0), QString("ok\r"), 1000);
    QTest::keyClicks(w->MemoTextOut, "x");
    QCOMPARE(pty->read(1), QByteArray("X"));
    QTest::qWait(250);
    QVERIFY(!w->DSRin->isChecked());
    QVERIFY(w->DSRin->toolTip().endsWith(none));
    QCOMPARE(w->Success->text(), QString::fromUtf8("COM2 geöffnet"));
}

// The board is a socat-like far end behind a link. It dies with its link
// left; a stranger gets its pty number; the board comes back with its link
// made anew. Nothing goes to the stranger, and every key typed meanwhile is
// counted where the person looks: the tooltip of the status.
void TestEndToEnd::pulledAndReturned()
{
    if (KIVO_WINDOWS_FILES)
        QSKIP("Windows files: a port comes back by its USB serial number, no link tells it");
    w->CloseClick();
    QTemporaryDir dir;
    const QString link = dir.filePath("kivo-term"), number = pty->slave();
    QVERIFY(QFile::link(number, link));
    qputenv("KIVOCOM_COM2", link.toLocal8Bit());
    QTest::mouseClick(w->Open, Qt::LeftButton);
    QCOMPARE(w->Success->text(), QString::fromUtf8("COM2 geöffnet"));
    pty->release();
    QTRY_COMPARE_WITH_TIMEOUT(w->Success->text(), QString("COM Error"), 2000);
    QVERIFY(w->Success->toolTip().contains(QString::fromUtf8("verloren, warte auf seine Rückkehr")));

    std::vector<std::unique_ptr<PtyPair>> held;
    auto stranger = std::make_unique<PtyPair>();
    while (stranger->slave() != number && held.size() < 20) {
        held.push_back(std::move(stranger));
        stranger = std::make_unique<PtyPair>();
    }
    stranger->makeRaw();
    // 15 keys, RESET (3 bytes) and Disassembliere (8 bytes) while the device is gone.
    QTest::keyClicks(w->MemoTextOut, "abcdefghijklmno");
    QTRY_VERIFY_WITH_TIMEOUT(w->Success->toolTip().contains(
                                 QString::fromUtf8("(seit Open nicht gesendet: 15 Bytes, während das Gerät fehlte)")),
        1000);
    QTest::mouseClick(w->Button3, Qt::LeftButton);
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->Success->toolTip().contains(
                                 QString::fromUtf8("(seit Open nicht gesendet: 26 Bytes, während das Gerät fehlte)")),
        1000);
    QCOMPARE(w->Success->text(), QString("COM Error"));
    QCOMPARE(stranger->read(1, 300), QByteArray());

    // The board again, its link made anew.
    auto board = std::make_unique<PtyPair>();
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(board->slave(), link));
    QTRY_COMPARE_WITH_TIMEOUT(w->Success->text(), QString::fromUtf8("COM2 geöffnet"), 2000);
    QTest::keyClicks(w->MemoTextOut, "ok");
    QCOMPARE(board->read(2), QByteArray("OK"));
    QCOMPARE(stranger->read(1, 100), QByteArray());
    // Still counted since Open.
    QTRY_VERIFY_WITH_TIMEOUT(
        w->Success->toolTip().contains(QString::fromUtf8("26 Bytes, während das Gerät fehlte")), 1000);
}

namespace {

// Line i of the flood: its number, letters that differ from line to line, CR.
// No LF or zero, which the text view would not show.
QByteArray floodLine(int i)
{
    static const QByteArray letters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int k = i % 13;
    return QByteArray::number(i).rightJustified(7, '0') + letters.mid(k, 40) + '\r';
}

} // namespace

// A far end writes flat out: every byte arrives, in order; the tick goes on
// meanwhile (painting and the indicators never wait for the flood to end),
// and once the line is idle the tick alone takes again.
void TestEndToEnd::floodArrivesWholeWhileTheTickGoesOn()
{
    auto *again = w->findChild<QTimer *>("takeAgain");
    QVERIFY(again);
    QSignalSpy takenAgain(again, &QTimer::timeout);
    std::atomic<bool> writing { true }, stop { false };
    std::atomic<int> lines { 0 };
    constexpr int kFloodMs = 1500;
    constexpr qsizetype kMostBytes = qsizetype(80) << 20;
    QElapsedTimer flood;
    flood.start();
    // The longest wait for a tick while the far end writes, from the start
    // of the flood to its end. The ticks' handler runs first: a tick counts
    // once it has returned.
    qint64 lastTick = 0, longestGap = 0;
    int ticks = 0;
    connect(w->Timer1, &QTimer::timeout, w, [&] {
        ++ticks;
        if (writing) {
            longestGap = std::max(longestGap, flood.elapsed() - lastTick);
            lastTick = flood.elapsed();
        }
    });
    std::thread writer([&] {
        qsizetype sent = 0;
        while (!stop && flood.elapsed() < kFloodMs && sent < kMostBytes) {
            QByteArray chunk;
            for (int i = 0; i < 256; ++i)
                chunk += floodLine(lines + i);
            pty->write(chunk, stop);
            sent += chunk.size();
            lines += 256;
        }
        writing = false;
    });
    const std::unique_ptr<void, std::function<void(void *)>> join(&stop, [&](void *) {
        stop = true;
        writer.join();
    });
    // The writer ends with the flood, unless nothing reads what it writes.
    QVERIFY2(QTest::qWaitFor([&] { return !writing; }, kFloodMs + 5000), "the far end's writes are not read");
    const qint64 floodMs = flood.elapsed();
    longestGap = std::max(longestGap, floodMs - lastTick);
    CompactMemo &text = *w->MemoTextIn;
    const int want = lines;
    // The rest arrives; a loss ends the wait once nothing more comes.
    int shown = 0;
    QElapsedTimer still;
    still.start();
    const bool ended = QTest::qWaitFor(
        [&] {
            if (text.lineCount() != shown) {
                shown = text.lineCount();
                still.restart();
            }
            return shown > want || still.elapsed() > 3000;
        },
        60000);
    QVERIFY(ended);
    QCOMPARE(text.lineCount(), want + 1);
    for (int i = 0; i < want; ++i)
        if (text.line(i).toLatin1() != floodLine(i))
            QFAIL(qPrintable(QString("line %1 of %2: %3").arg(i).arg(want).arg(text.line(i))));
    QCOMPARE(text.line(want), QString());
    // Five ticks' time is generous; a tick that waits for the flood's end
    // waits all of it, half as long again.
    QVERIFY2(
        longestGap <= 1000, qPrintable(QString("%1 ms without a tick in %2 ms of flood").arg(longestGap).arg(floodMs)));

    // Idle again: nothing comes before the tick.
    QTRY_VERIFY_WITH_TIMEOUT(!again->isActive(), 2000);
    const qsizetype takes = takenAgain.size();
    const int ticksIdle = ticks;
    QTest::qWait(700);
    QCOMPARE(takenAgain.size(), takes);
    QVERIFY(!again->isActive());
    QVERIFY2(ticks > ticksIdle, "the tick goes on while the line is idle");
    QCOMPARE(w->Timer1->interval(), 200);
}

QTEST_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
