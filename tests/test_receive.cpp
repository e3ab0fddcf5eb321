// The receive poll: the line rules on known streams, and the batched handler
// against a plain byte-by-byte reference on random streams and view states.
#include "Codepage.h"
#include "KIVO_trm5.h"
#include "Recorder.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Goes through lineCount() and line(), so the empty line that a final CR leaves behind appears as
// an entry of its own.
QStringList textLines(TForm1 &w)
{
    QStringList out;
    for (int i = 0; i < w.MemoTextIn->lineCount(); ++i)
        out << w.MemoTextIn->line(i);
    return out;
}

QStringList binLines(TForm1 &w)
{
    QStringList out;
    for (int i = 0; i < w.MemoBinIn->lineCount(); ++i)
        out << w.MemoBinIn->line(i);
    return out;
}

// Queues the bytes in the recorder, runs one poll by hand and requires that this single poll
// empties the queue. A failed check returns from this helper alone; the calling test runs on.
void feed(TForm1 &w, const QByteArray &bytes)
{
    for (char c : bytes)
        rec::state().rx.push_back(uint8_t(c));
    w.Timer1Timer();
    QCOMPARE(rec::state().rx.size(), size_t(0));
}

// Straight from the rules, one byte at a time, through the views' line operations.
struct Reference {
    CompactMemo textView;
    CompactMemo binView;
    // Another name for textView, so byte() and the test that fills the view work on the same
    // lines.
    CompactMemo &text = textView;
    int textLine = 0;
    int binLine = 0;

    void byte(uint8_t b)
    {
        // Each byte is written in decimal with a space after it, and the length is tested
        // afterwards. Twenty times "120 " make exactly 80 characters and stay; the twenty-first
        // makes 84 and ends the line.
        binView.replaceLine(binLine, binView.line(binLine) + QString::number(b) + ' ');
        if (binView.line(binLine).size() > 80) {
            binView.appendLine();
            // Jumps to the last line rather than one further, unlike textLine below. The two
            // differ when the view holds lines after the current one.
            binLine = binView.lineCount() - 1;
        }
        // A line feed is listed in the binary view but never reaches the text view.
        if (b != 10)
            text.replaceLine(textLine, text.line(textLine) + kivo::fromCp1252(b));
        // The CR has already been added to the line it ends. The new line goes to the end of the
        // view while the index moves by one, so the index need not point at the line just added.
        if (b == 13) {
            text.appendLine();
            ++textLine;
        }
        // Tests the line that is current now. After a CR that is the next one, so a CR arriving as
        // 65th character breaks the line once, not twice. A line feed gets here too and can break
        // a line that was already too long.
        if (text.line(textLine).size() > 64) {
            text.appendLine();
            ++textLine;
        }
    }
};

} // namespace

class TestReceive : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and every data row. The recorder's state is
    // shared, so queued bytes, line states and recorded calls would otherwise leak into the next
    // one.
    void init() { rec::reset(); }
    void lineRules_data();
    void lineRules();
    void missingTextLine();
    void indicatorsAndEmptyTick();
    void tooltipsCountWhatThePollMisses();
    void clearRestartsAtLineZero();
    void batchedEqualsByteByByte();
};

void TestReceive::lineRules_data()
{
    // The column textLine is the expected TextLine after the poll. The expected BinLine has no
    // column, as it must be the index of the last binary line.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("text");
    QTest::addColumn<int>("textLine");
    QTest::addColumn<QStringList>("bin");
    const QString x64(64, 'x'), x65(65, 'x');
    QTest::newRow("CR LF") << QByteArray("A\r\nB") << QStringList { "A\r", "B" } << 1 << QStringList { "65 13 10 66 " };
    QTest::newRow("lone LF") << QByteArray("\n") << QStringList { "" } << 0 << QStringList { "10 " };
    // The length is given because the constructor would otherwise stop at the zero byte. That byte
    // shows in the binary view and leaves nothing in the text view.
    QTest::newRow("byte 0") << QByteArray("A\0B", 3) << QStringList { "AB" } << 0 << QStringList { "65 0 66 " };
    // The text breaks once the 65th character exceeds the limit of 64, leaving 5. The binary view
    // breaks after every 21 values, and 70 = 3 * 21 + 7.
    QTest::newRow("70 characters") << QByteArray(70, 'x') << QStringList { x65, QString(5, 'x') } << 1
                                   << QStringList { QString("120 ").repeated(21), QString("120 ").repeated(21),
                                          QString("120 ").repeated(21), QString("120 ").repeated(7) };
    QTest::newRow("CR as 65th") << QByteArray(64, 'x') + "\r" << QStringList { x64 + "\r", "" } << 1
                                << QStringList { QString("120 ").repeated(21), QString("120 ").repeated(21),
                                       QString("120 ").repeated(21), "120 13 " };
    QTest::newRow("65 then CR LF") << QByteArray(65, 'x') + "\r\nB" << QStringList { x65, "\r", "B" } << 2
                                   << QStringList { QString("120 ").repeated(21), QString("120 ").repeated(21),
                                          QString("120 ").repeated(21), "120 120 13 10 66 " };
    QTest::newRow("64 then CR LF") << QByteArray(64, 'x') + "\r\nB" << QStringList { x64 + "\r", "B" } << 1
                                   << QStringList { QString("120 ").repeated(21), QString("120 ").repeated(21),
                                          QString("120 ").repeated(21), "120 13 10 66 " };
    QTest::newRow("22 x 255") << QByteArray(22, char(255)) << QStringList { QString(22, QChar(0xFF)) } << 0
                              << QStringList { QString("255 ").repeated(21), "255 " };
    // Byte 0x80 is the euro sign in code page 1252. The control characters 0x1b and 0x7f pass into
    // the text view unchanged.
    QTest::newRow("code page") << QByteArray("\x80\xe4\x1b\x7f") << QStringList { QString::fromUtf8("€ä\x1b\x7f") } << 0
                               << QStringList { "128 228 27 127 " };
}

void TestReceive::lineRules()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, text);
    QFETCH(int, textLine);
    QFETCH(QStringList, bin);
    TForm1 w;
    feed(w, bytes);
    QCOMPARE(textLines(w), text);
    QCOMPARE(w.TextLine, textLine);
    QCOMPARE(binLines(w), bin);
    QCOMPARE(w.BinLine, bin.size() - 1);

    // The same bytes one tick each land the same.
    TForm1 v;
    // One poll per byte puts every line break on a poll boundary, so this shows that the state
    // kept between polls is complete.
    for (char c : bytes)
        feed(v, QByteArray(1, c));
    QCOMPARE(textLines(v), text);
    QCOMPARE(binLines(v), bin);
}

void TestReceive::missingTextLine()
{
    TForm1 w;
    feed(w, "one\rtwo\rthree\r");
    QCOMPARE(w.TextLine, 3);
    // The user removes every line: line 3 is gone.
    w.MemoTextIn->setPlainText("kept");
    feed(w, "AB\rC\r");
    QCOMPARE(textLines(w), (QStringList { "kept", "", "" }));
    QCOMPARE(w.TextLine, 5);
    // Lines added by hand bring line 5 back.
    w.MemoTextIn->setPlainText("0\n1\n2\n3\n4\n5");
    // Replacing the text by hand leaves TextLine at 5, which now names an existing line again, and
    // the byte is added to its end.
    feed(w, "Z");
    QCOMPARE(textLines(w).last(), QString("5Z"));
}

void TestReceive::indicatorsAndEmptyTick()
{
    TForm1 w;
    rec::state().cts = 1;
    rec::state().ri = 1;
    rec::state().dcd = 7; // only 1 means active
    w.Timer1Timer();
    QVERIFY(w.CTSin->isChecked());
    QVERIFY(!w.DSRin->isChecked());
    QVERIFY(w.RIin->isChecked());
    QVERIFY(!w.DCDin->isChecked());
    QCOMPARE(w.MemoTextIn->toPlainText(), QString());
    QCOMPARE(w.MemoBinIn->toPlainText(), QString());
    // A click on an indicator holds until the next tick.
    QTest::mouseClick(w.DSRin, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(w.DSRin->isChecked());
    // The poll writes the state of the line over the user's click.
    w.Timer1Timer();
    QVERIFY(!w.DSRin->isChecked());
    // Reading the lines must not show up among the recorded calls.
    QVERIFY(rec::state().calls.empty());
}

// The checks show the lines as the poll finds them; the tooltips add what
// the driver counted in between, and the status text stays as it is.
void TestReceive::tooltipsCountWhatThePollMisses()
{
    TForm1 w;
    rec::State &r = rec::state();
    r.comState = 1;
    r.reason = "COM2: /dev/ttyS0";
    w.OpenClick();
    // Taken after the open, so that the comparison further down covers the polls alone.
    const size_t calls = r.calls.size();
    //            CTS DSR RI DCD  rx  tx fr pa ov buf brk
    r.counters = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    // The result is the number of counters delivered; 0, used further down, stands for a device
    // that has none.
    r.countersResult = 11;
    w.Timer1Timer();
    QCOMPARE(w.DSRin->toolTip(), QString::fromUtf8("DSR (Data Set Ready): inaktiv\n0 Wechsel seit dem Öffnen"));
    QVERIFY2(w.Success->toolTip().startsWith("COM2: /dev/ttyS0\n"), qPrintable(w.Success->toolTip()));
    QVERIFY(!w.Success->toolTip().contains("Baudrate"));

    // A pulse on DSR and two on RI between two polls; the lines are back
    // where they were, and wrong line settings garble what comes in.
    r.counters = { 1, 2, 4, 0, 300, 12, 9, 0, 0, 0, 1 };
    r.cts = 1;
    w.Timer1Timer();
    QVERIFY(w.CTSin->isChecked());
    QVERIFY(!w.DSRin->isChecked());
    QVERIFY(!w.RIin->isChecked());
    QCOMPARE(w.CTSin->toolTip(), QString::fromUtf8("CTS (Clear To Send): aktiv\n1 Wechsel seit dem Öffnen"));
    // A pulse is two changes, there and back: one pulse gives 2 here and two pulses give 4 on RI,
    // though both lines read inactive at the poll.
    QCOMPARE(w.DSRin->toolTip(), QString::fromUtf8("DSR (Data Set Ready): inaktiv\n2 Wechsel seit dem Öffnen"));
    QCOMPARE(w.RIin->toolTip(), QString::fromUtf8("RI (Ring Indicator): inaktiv\n4 Wechsel seit dem Öffnen"));
    QCOMPARE(w.DCDin->toolTip(), QString::fromUtf8("DCD (Data Carrier Detect): inaktiv\n0 Wechsel seit dem Öffnen"));
    const QString tip = w.Success->toolTip();
    QVERIFY2(tip.contains(QString::fromUtf8("300 Bytes empfangen, 12 Bytes gesendet")), qPrintable(tip));
    QVERIFY2(tip.contains(QString::fromUtf8("Rahmenfehler: 9, Paritätsfehler: 0")), qPrintable(tip));
    QVERIFY2(tip.contains(QString::fromUtf8("Empfangene Breaks: 1")), qPrintable(tip));
    // Framing errors bring up the advice on the line settings, which the first poll, with no
    // errors counted, must not show.
    QVERIFY2(tip.endsWith(QString::fromUtf8("Baudrate und Parität prüfen.")), qPrintable(tip));
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 geöffnet"));

    // A device without counters says so; the checks follow the lines alone.
    r.countersResult = 0;
    r.cts = 0;
    r.dsr = 1;
    // The recorder still holds the earlier counts, so the result 0 alone has to keep them out of
    // the tooltips.
    w.Timer1Timer();
    QVERIFY(w.DSRin->isChecked());
    QCOMPARE(w.DSRin->toolTip(), QString::fromUtf8("DSR (Data Set Ready): aktiv\nDieses Gerät führt keine Zähler."));
    QCOMPARE(w.Success->toolTip(), QString::fromUtf8("COM2: /dev/ttyS0\nDieses Gerät führt keine Zähler."));
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 geöffnet"));
    // The poll still makes no call of its own.
    QCOMPARE(r.calls.size(), calls);

    // Closed: the status keeps its own text and tooltip.
    w.CloseClick();
    QCOMPARE(w.Success->toolTip(), QString());
}

void TestReceive::clearRestartsAtLineZero()
{
    TForm1 w;
    // Both current lines are at 2 before the click: two CRs move the text, and 43 values fill two
    // binary lines and start a third.
    feed(w, "first\rsecond\r" + QByteArray(30, char(200)));
    w.BinValue = 4;
    QTest::mouseClick(w.Clear, Qt::LeftButton);
    QCOMPARE(w.MemoTextOut->toPlainText(), QString());
    QCOMPARE(w.MemoBinOut->toPlainText(), QString());
    QCOMPARE(w.MemoTextIn->toPlainText(), QString());
    QCOMPARE(w.MemoBinIn->toPlainText(), QString());
    QCOMPARE(w.TextLine, 0);
    QCOMPARE(w.BinLine, 0);
    // Clearing resets the line indexes but leaves BinValue as the test set it.
    QCOMPARE(w.BinValue, 4);
    // Had an index kept its old value, this byte would find no line to land on.
    feed(w, "X");
    QCOMPARE(textLines(w), QStringList { "X" });
    QCOMPARE(binLines(w), QStringList { "88 " });
}

void TestReceive::batchedEqualsByteByByte()
{
    // A fixed seed gives the same rounds on every run, so a failing round can be repeated.
    QRandomGenerator rng(20261222);
    for (int round = 0; round < 40; ++round) {
        TForm1 w;
        Reference ref;
        // A view state the user may have left: typed lines, long lines,
        // control pictures, a current line past the end.
        if (round % 3 != 0) {
            QStringList lines;
            const int n = 1 + int(rng.bounded(5));
            for (int i = 0; i < n; ++i) {
                const int kind = int(rng.bounded(6));
                // Lengths from 4090 to 4109 characters, far beyond the limit of 64, so the first
                // byte that lands on such a line must break it.
                if (kind == 0)
                    lines << QString(4090 + int(rng.bounded(20)), 'L');
                else if (kind == 1)
                    lines << QString("typed") + QChar(0) + "zero";
                else
                    lines << QString(int(rng.bounded(70)), QChar('a' + i));
            }
            const QString all = lines.join('\n');
            w.MemoTextIn->setPlainText(all);
            ref.textView.setPlainText(all);
            // Ranges from 0 to n + 1 while the last line is n - 1, so the current line can be
            // missing by one or two. Form and reference must start from the same index.
            w.TextLine = ref.textLine = int(rng.bounded(n + 2));
            // Either two short lines or a single one of 90 characters, which is over the limit of
            // 80 before any byte arrives.
            const QString bins = round % 2 ? QString("1 2 3\n4 5 ") : QString(90, '9');
            w.MemoBinIn->setPlainText(bins);
            ref.binView.setPlainText(bins);
            w.BinLine = ref.binLine = int(rng.bounded(3));
        }
        // The ticks of a round build on each other's state. A length of 0 is possible, so empty
        // polls occur in between.
        const int ticks = 1 + int(rng.bounded(8));
        for (int t = 0; t < ticks; ++t) {
            QByteArray bytes;
            const int len = int(rng.bounded(400));
            const int style = int(rng.bounded(3));
            for (int i = 0; i < len; ++i) {
                // The index picks evenly among six bytes: two CRs, two LFs, an A and a zero.
                if (style == 0)
                    bytes.append(char(rng.bounded(256)));
                else if (style == 1) // CR and LF heavy
                    bytes.append("\r\n\rA\n\0"[rng.bounded(6)]);
                else // long runs without CR
                    bytes.append(char('!' + rng.bounded(90)));
            }
            for (char c : bytes)
                ref.byte(uint8_t(c));
            feed(w, bytes);
            // Compared after every tick, which shows a drifting index in the tick where it begins;
            // the full texts follow at the end of the round.
            QCOMPARE(w.TextLine, ref.textLine);
            QCOMPARE(w.BinLine, ref.binLine);
        }
        const QStringList got = w.MemoTextIn->toPlainText().split('\n');
        const QStringList want = ref.textView.toPlainText().split('\n');
        // Checked before the loop, which would otherwise read past the end of the shorter list.
        // Comparing line by line keeps a failure message to the line that differs.
        QCOMPARE(got.size(), want.size());
        for (int i = 0; i < got.size(); ++i)
            QCOMPARE(got[i], want[i]);
        QCOMPARE(w.MemoBinIn->toPlainText(), ref.binView.toPlainText());
    }
}

// The form consists of widgets, which need the application object this macro creates.
QTEST_MAIN(TestReceive)
#include "test_receive.moc"
