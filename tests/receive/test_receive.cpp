// The receive poll: the line rules on known streams, and the batched handler
// against a plain byte-by-byte reference on random streams and view states.
#include "support/Feed.h"
#include "support/ReceiveModel.h"
#include "support/Recorder.h"
#include "text/Codepage.h"
#include "window/KIVO_trm5.h"

#include <QAccessible>
#include <QRandomGenerator>
#include <QtTest>
#include <string>
#include <vector>

namespace {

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

using model::Lines;

// The reference reads each tick as one run of bytes.
void tick(model::Receiver &ref, const QByteArray &bytes)
{
    ref.tick(bytes.toStdString());
}

QByteArray held(const CompactMemo &m)
{
    return QByteArray::fromStdString(m.store().text());
}

QByteArray held(const DecimalMemo &m)
{
    return QByteArray::fromStdString(m.store().text());
}

QString latin1(const std::string &s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

} // namespace

class TestReceive : public QObject {
    Q_OBJECT
private slots:
    void init() { rec::reset(); }
    void lineRules_data();
    void lineRules();
    void missingTextLine();
    void clearedByHandThenReceived();
    void indicatorsAndEmptyTick();
    void tooltipsCountWhatThePollMisses();
    void clearRestartsAtLineZero();
    void batchedEqualsByteByByte();
    void decimalViewLineOps_data();
    void decimalViewLineOps();
    void budgetFromLimits_data();
    void budgetFromLimits();
    void budgetDropsTheOldestLines();
    void budgetKeepsTheCurrentLines();
    void budgetDropOverOneCopy();
    void floodTakenInSlices();
};

void TestReceive::lineRules_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("text");
    QTest::addColumn<int>("textLine");
    QTest::addColumn<QStringList>("bin");
    const QString x64(64, 'x'), x65(65, 'x');
    QTest::newRow("CR LF") << QByteArray("A\r\nB") << QStringList { "A\r", "B" } << 1 << QStringList { "65 13 10 66 " };
    QTest::newRow("lone LF") << QByteArray("\n") << QStringList { "" } << 0 << QStringList { "10 " };
    QTest::newRow("byte 0") << QByteArray("A\0B", 3) << QStringList { "AB" } << 0 << QStringList { "65 0 66 " };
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
    // LF and a zero add no character, so the 65th character is the next one.
    QTest::newRow("64 then LF") << QByteArray(64, 'x') + "\ny" << QStringList { x64 + "y", "" } << 1
                                << QStringList { QString("120 ").repeated(21), QString("120 ").repeated(21),
                                       QString("120 ").repeated(21), "120 10 121 " };
    QTest::newRow("64 then 0") << QByteArray(64, 'x') + QByteArray(1, '\0') + "y" << QStringList { x64 + "y", "" } << 1
                               << QStringList { QString("120 ").repeated(21), QString("120 ").repeated(21),
                                      QString("120 ").repeated(21), "120 0 121 " };
    QTest::newRow("22 x 255") << QByteArray(22, char(255)) << QStringList { QString(22, QChar(0xFF)) } << 0
                              << QStringList { QString("255 ").repeated(21), "255 " };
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
    // The user leaves one line: line 3 is gone, the bytes go to the last line.
    w.MemoTextIn->setPlainText("kept");
    feed(w, "AB\rC\r");
    QCOMPARE(textLines(w), (QStringList { "keptAB\r", "C\r", "" }));
    QCOMPARE(w.TextLine, 2);
    // Lines typed after the current line stay after it; received text still
    // goes to line TextLine wherever it is.
    w.MemoTextIn->setPlainText("0\n1\n2\n3");
    w.TextLine = 1;
    feed(w, "Z\rY");
    QCOMPARE(textLines(w), (QStringList { "0", "1Z\r", "2Y", "3", "" }));
    QCOMPARE(w.TextLine, 2);
    // A tick with nothing waiting leaves TextLine alone, even when it is gone.
    w.MemoTextIn->setPlainText(QString());
    w.Timer1Timer();
    QCOMPARE(w.TextLine, 2);
}

// As a person clears the view: Ctrl+A and Delete in it; what arrives next shows.
void TestReceive::clearedByHandThenReceived()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    feed(w, "first\r\nsecond\r\n");
    QCOMPARE(w.TextLine, 2);
    QTest::mouseClick(w.MemoTextIn->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    QTRY_VERIFY(w.MemoTextIn->hasFocus());
    QTest::keyClick(w.MemoTextIn, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.MemoTextIn, Qt::Key_Delete);
    QCOMPARE(w.MemoTextIn->toPlainText(), QString());
    feed(w, "third\r\nfourth");
    QCOMPARE(textLines(w), (QStringList { "third\r", "fourth" }));
    QCOMPARE(w.TextLine, 1);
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
    w.Timer1Timer();
    QVERIFY(!w.DSRin->isChecked());
    QVERIFY(rec::state().calls.empty());
}

// The checks show the lines as the poll finds them; the tooltips add what
// the driver counted in between, and the status text stays as it is.
void TestReceive::tooltipsCountWhatThePollMisses()
{
    TForm1 w;
    rec::State &r = rec::state();
    r.comState = KIVOCOM_OPEN;
    r.reason = "COM2: /dev/ttyS0";
    w.OpenClick();
    const size_t calls = r.calls.size();
    //            CTS DSR RI DCD  rx  tx fr pa ov buf brk
    r.counters = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    r.countersResult = KIVOCOM_COUNTERS;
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
    QCOMPARE(w.DSRin->toolTip(), QString::fromUtf8("DSR (Data Set Ready): inaktiv\n2 Wechsel seit dem Öffnen"));
    QCOMPARE(w.RIin->toolTip(), QString::fromUtf8("RI (Ring Indicator): inaktiv\n4 Wechsel seit dem Öffnen"));
    QCOMPARE(w.DCDin->toolTip(), QString::fromUtf8("DCD (Data Carrier Detect): inaktiv\n0 Wechsel seit dem Öffnen"));
    const QString tip = w.Success->toolTip();
    QVERIFY2(tip.contains(QString::fromUtf8("300 Bytes empfangen, 12 Bytes gesendet")), qPrintable(tip));
    QVERIFY2(tip.contains(QString::fromUtf8("Rahmenfehler: 9, Paritätsfehler: 0")), qPrintable(tip));
    QVERIFY2(tip.contains(QString::fromUtf8("Empfangene Breaks: 1")), qPrintable(tip));
    QVERIFY2(tip.endsWith(QString::fromUtf8("Baudrate und Parität prüfen.")), qPrintable(tip));
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 geöffnet"));

    // A device without counters says so; the checks follow the lines alone.
    r.countersResult = 0;
    r.cts = 0;
    r.dsr = 1;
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
    feed(w, "first\rsecond\r" + QByteArray(30, char(200)));
    w.BinValue = 4;
    QTest::mouseClick(w.Clear, Qt::LeftButton);
    QCOMPARE(w.MemoTextOut->toPlainText(), QString());
    QCOMPARE(w.MemoBinOut->toPlainText(), QString());
    QCOMPARE(w.MemoTextIn->toPlainText(), QString());
    QCOMPARE(w.MemoBinIn->toPlainText(), QString());
    QCOMPARE(w.TextLine, 0);
    QCOMPARE(w.BinLine, 0);
    QCOMPARE(w.BinValue, 4);
    feed(w, "X");
    QCOMPARE(textLines(w), QStringList { "X" });
    QCOMPARE(binLines(w), QStringList { "88 " });
}

void TestReceive::batchedEqualsByteByByte()
{
    QRandomGenerator rng(20261222);
    const std::vector<std::string> texts { "255", std::string("typed\0zero", 10), std::string(90, '9'),
        std::string(4100, 'L'), "two\nlines", "", "1 2 3 ", std::string(80, 'x') };
    auto someText = [&] { return texts[rng.bounded(quint32(texts.size()))]; };
    for (int round = 0; round < 60; ++round) {
        TForm1 w;
        model::Receiver ref;
        // A view state the user may have left: typed lines, long lines,
        // zero characters, a current line past the end.
        if (round % 3 != 0) {
            std::string all;
            const int n = 1 + int(rng.bounded(5));
            for (int i = 0; i < n; ++i) {
                const int kind = int(rng.bounded(6));
                if (i)
                    all += '\n';
                if (kind == 0)
                    all += std::string(4090 + rng.bounded(20), 'L');
                else if (kind == 1)
                    all += std::string("typed\0zero", 10);
                else
                    all += std::string(rng.bounded(70), char('a' + i));
            }
            w.MemoTextIn->setPlainText(latin1(all));
            ref.text.setAll(all);
            w.TextLine = ref.textLine = int(rng.bounded(n + 2));
            const std::string bins = round % 2 ? "1 2 3\n4 5 " : std::string(90, '9');
            w.MemoBinIn->setPlainText(latin1(bins));
            ref.bin.setAll(bins);
            w.BinLine = ref.binLine = int(rng.bounded(3));
        }
        const int ticks = 1 + int(rng.bounded(10));
        for (int t = 0; t < ticks; ++t) {
            QByteArray bytes;
            const int len = int(rng.bounded(400));
            const int style = int(rng.bounded(3));
            for (int i = 0; i < len; ++i) {
                if (style == 0)
                    bytes.append(char(rng.bounded(256)));
                else if (style == 1) // CR and LF heavy
                    bytes.append("\r\n\rA\n\0"[rng.bounded(6)]);
                else // long runs without CR
                    bytes.append(char('!' + rng.bounded(90)));
            }
            tick(ref, bytes);
            feed(w, bytes);
            QCOMPARE(w.TextLine, ref.textLine);
            QCOMPARE(w.BinLine, ref.binLine);
            // Between ticks, the line operations on both views, as a command
            // or the user would use them.
            for (int op = int(rng.bounded(4)); op > 0; --op) {
                const bool decimal = rng.bounded(3) != 0;
                Lines &p = decimal ? ref.bin : ref.text;
                const int i = int(rng.bounded(quint32(p.lines.size()) + 2)) - 1;
                switch (rng.bounded(4)) {
                case 0:
                case 1:
                    if (decimal)
                        QCOMPARE(w.MemoBinIn->store().line(i), p.read(i));
                    else
                        QCOMPARE(w.MemoTextIn->store().line(i), p.read(i));
                    break;
                case 2: {
                    const std::string s = someText();
                    p.replace(i, s);
                    if (decimal)
                        w.MemoBinIn->replaceLine(i, latin1(s));
                    else
                        w.MemoTextIn->replaceLine(i, latin1(s));
                    break;
                }
                default:
                    p.append();
                    if (decimal)
                        w.MemoBinIn->appendLine();
                    else
                        w.MemoTextIn->appendLine();
                }
                QCOMPARE(decimal ? w.MemoBinIn->lineCount() : w.MemoTextIn->lineCount(), int(p.lines.size()));
            }
        }
        QCOMPARE(held(*w.MemoTextIn), QByteArray::fromStdString(ref.text.all()));
        QCOMPARE(held(*w.MemoBinIn), QByteArray::fromStdString(ref.bin.all()));
        for (int i = 0; i < w.MemoBinIn->lineCount(); ++i)
            QCOMPARE(w.MemoBinIn->store().line(i), ref.bin.read(i));
    }
}

// A long decimal view (the byte array is found through marks every few
// lines), then a replace that makes new lines, then more values.
void TestReceive::decimalViewLineOps_data()
{
    QTest::addColumn<int>("line"); // -1: the current line
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("two lines near the start") << 10 << QByteArray("a\nb");
    QTest::newRow("three lines at line 64") << 64 << QByteArray("a\nb\nc");
    QTest::newRow("lines far down") << 130 << QByteArray("x\ny");
    QTest::newRow("cut at a zero") << 70 << QByteArray("ab\0\ncd", 6);
    QTest::newRow("the current line") << -1 << QByteArray("7 7\n8");
    QTest::newRow("past the end") << 100000 << QByteArray("lost");
}

void TestReceive::decimalViewLineOps()
{
    QFETCH(int, line);
    QFETCH(QByteArray, text);
    TForm1 w;
    model::Receiver ref;
    const QByteArray first(3000, char(255)), then = QByteArray(500, 'A') + "\r\n" + QByteArray(300, char(7));
    tick(ref, first);
    feed(w, first);
    const int i = line < 0 ? ref.binLine : line;
    ref.bin.replace(i, text.toStdString());
    w.MemoBinIn->replaceLine(i, latin1(text.toStdString()));
    QCOMPARE(w.MemoBinIn->lineCount(), int(ref.bin.lines.size()));
    tick(ref, then);
    feed(w, then);
    QCOMPARE(w.BinLine, ref.binLine);
    QCOMPARE(held(*w.MemoBinIn), QByteArray::fromStdString(ref.bin.all()));
    for (int k = 0; k < w.MemoBinIn->lineCount(); ++k)
        QCOMPARE(w.MemoBinIn->line(k), latin1(ref.bin.read(k)));
}

void TestReceive::budgetFromLimits_data()
{
    QTest::addColumn<quint64>("physical");
    QTest::addColumn<quint64>("addressSpace");
    QTest::addColumn<quint64>("budget");
    const quint64 MiB = quint64(1) << 20, GiB = quint64(1) << 30;
    QTest::newRow("small machine") << 2 * GiB << quint64(0) << 512 * MiB;
    QTest::newRow("large machine: the ceiling") << 64 * GiB << quint64(0) << 2 * GiB;
    QTest::newRow("address space set") << 64 * GiB << 1 * GiB << 256 * MiB;
    QTest::newRow("address space above the memory") << 4 * GiB << 16 * GiB << 1 * GiB;
    QTest::newRow("nothing known") << quint64(0) << quint64(0) << 2 * GiB;
    QTest::newRow("only the limit known") << quint64(0) << 400 * MiB << 100 * MiB;
}

void TestReceive::budgetFromLimits()
{
    QFETCH(quint64, physical);
    QFETCH(quint64, addressSpace);
    QFETCH(quint64, budget);
    QCOMPARE(quint64(kivo::ReceiveBudget::fromLimits(physical, addressSpace)), budget);
    // The window's own is read from this machine and process.
    TForm1 w;
    QVERIFY(w.receiveBudget().budget() > 0 && w.receiveBudget().budget() <= kivo::ReceiveBudget::kCeiling);
}

namespace {

// Lines as the view holds them, with their line breaks.
QByteArrayList heldLines(const QByteArray &all)
{
    return all.split('\n');
}

bool endsWith(const QByteArrayList &all, const QByteArrayList &tail)
{
    return tail.size() <= all.size() && all.mid(all.size() - tail.size()) == tail;
}

} // namespace

// A budget of a few kilobytes: the views drop their oldest lines as whole
// lines, keep what is newest byte for byte, and the rules go on at the
// current line as if nothing had gone.
void TestReceive::budgetDropsTheOldestLines()
{
    rec::state().comState = KIVOCOM_OPEN;
    TForm1 small, whole;
    small.receiveBudget().setBudget(6000);
    small.OpenClick();
    whole.OpenClick();
    QRandomGenerator rng(15);
    uint64_t droppedText = 0;
    for (int tick = 0; tick < 120; ++tick) {
        // Lines of the board, some longer than a text line, some bare bytes.
        QByteArray bytes;
        const int kind = tick % 4;
        for (int i = 0; i < 1 + int(rng.bounded(6)); ++i)
            bytes += kind == 0 ? "READY " + QByteArray::number(tick) + "\r\n"
                : kind == 1    ? QByteArray(int(rng.bounded(150)), char('a' + tick % 26)) + "\r\n"
                : kind == 2    ? QByteArray(int(rng.bounded(40)), char(200 + i))
                               : QByteArray("\r\r\n");
        feed(small, bytes);
        feed(whole, bytes);
        QVERIFY2(small.MemoTextIn->memoryHeld() + small.MemoBinIn->memoryHeld() <= 6000,
            qPrintable(QString::number(small.MemoTextIn->memoryHeld() + small.MemoBinIn->memoryHeld())));
        // Whole lines at the front are gone; the rest is the same, and the
        // current lines are the same lines.
        const QByteArrayList t = heldLines(held(*small.MemoTextIn)), tw = heldLines(held(*whole.MemoTextIn));
        const QByteArrayList b = heldLines(held(*small.MemoBinIn)), bw = heldLines(held(*whole.MemoBinIn));
        QVERIFY(endsWith(tw, t));
        QVERIFY(endsWith(bw, b));
        const int textGone = int(tw.size() - t.size()), binGone = int(bw.size() - b.size());
        QCOMPARE(small.TextLine, whole.TextLine - textGone);
        QCOMPARE(small.BinLine, whole.BinLine - binGone);
        droppedText = uint64_t(textGone);
    }
    QVERIFY(droppedText > 100);
    QCOMPARE(small.receiveBudget().linesDropped(), droppedText);
    // The views' own reads agree with what they hold.
    for (int i = 0; i < small.MemoBinIn->lineCount(); ++i)
        QCOMPARE(small.MemoBinIn->line(i),
            whole.MemoBinIn->line(i + whole.MemoBinIn->lineCount() - small.MemoBinIn->lineCount()));
    QCOMPARE(small.MemoBinIn->toPlainText().size() > 0, true);
    // The status says how many lines went since Open, and Open starts again.
    const QString tip = small.Success->toolTip();
    QVERIFY2(tip.contains(QString::fromUtf8(
                 "Speichergrenze der Empfangsansichten (6 KiB): seit dem Öffnen %1 Zeilen vom Anfang verworfen")
                              .arg(QLocale().toString(qulonglong(droppedText)))),
        qPrintable(tip));
    QVERIFY(!whole.Success->toolTip().contains("Speichergrenze"));
    small.OpenClick();
    feed(small, "x");
    QVERIFY(!small.Success->toolTip().contains("Speichergrenze"));
    QCOMPARE(small.receiveBudget().budget(), uint64_t(6000));
}

// Lines the user typed below the current line, a current line past the
// end: the budget takes only lines above the current ones, and everything
// else reads as in a view without one.
void TestReceive::budgetKeepsTheCurrentLines()
{
    struct Case {
        int start, typed, width;
        uint64_t budget;
    };
    for (const Case c : { Case { 1, 2, 0, 2000 }, Case { 2, 2, 0, 2000 }, Case { 40, 2, 0, 2000 },
             Case { 1, 150, 0, 4000 }, Case { 1, 150, 50, 10000 } }) {
        TForm1 small, whole;
        small.receiveBudget().setBudget(c.budget);
        QString typed;
        for (int i = 0; i < c.typed; ++i)
            typed += "\ntyped " + QString::number(i) + QString(c.width, 't');
        for (TForm1 *w : { &small, &whole }) {
            feed(*w, QByteArray(20, 'A') + "\r\n");
            w->MemoTextIn->setPlainText(w->MemoTextIn->toPlainText() + typed);
            w->TextLine = c.start;
        }
        QByteArray lots;
        for (int i = 0; i < 300; ++i)
            lots += "L" + QByteArray::number(i) + (i % 3 ? "\r" : " ");
        // In ticks of a few lines, so that the current line is still above
        // typed lines when lines go.
        for (qsizetype at = 0; at < 3 * lots.size(); at += 40) {
            const QByteArray piece = lots.mid(at % lots.size(), 40);
            feed(small, piece);
            feed(whole, piece);
            // Within the budget, unless the current line and the typed
            // lines below it hold more.
            QVERIFY(small.MemoTextIn->memoryHeld() + small.MemoBinIn->memoryHeld() <= c.budget || small.TextLine == 0);
            const QByteArrayList t = heldLines(held(*small.MemoTextIn)), tw = heldLines(held(*whole.MemoTextIn));
            QVERIFY(endsWith(tw, t));
            const int gone = int(tw.size() - t.size());
            QCOMPARE(small.TextLine, whole.TextLine - gone);
            QCOMPARE(small.MemoTextIn->line(small.TextLine), whole.MemoTextIn->line(whole.TextLine));
            QVERIFY(endsWith(heldLines(held(*whole.MemoBinIn)), heldLines(held(*small.MemoBinIn))));
        }
        QVERIFY(small.receiveBudget().linesDropped() > 0);
    }
}

// Both views read one copy of what came. After each drop of the budget,
// the text view, the decimal view and the accessible text are the rules'
// lines over everything received, less the same oldest bytes: the decimal
// view drops up to the line that holds the last byte the text view dropped.
void TestReceive::budgetDropOverOneCopy()
{
    rec::state().comState = KIVOCOM_OPEN;
    TForm1 w;
    w.show();
    w.receiveBudget().setBudget(8000);
    w.OpenClick();
    model::Receiver ref;
    ref.textLine = w.TextLine;
    ref.binLine = w.BinLine;
    QRandomGenerator rng(27);
    const kivo::LineStore &text = w.MemoTextIn->store();
    const kivo::DecimalLines &bin = w.MemoBinIn->store();
    QVERIFY(text.received() == bin.received());
    int drops = 0;
    for (int tick = 0; tick < 400; ++tick) {
        // CR LF lines, LF alone, zeros, lines past the width, bare bytes.
        QByteArray bytes;
        for (int i = 0; i < 1 + int(rng.bounded(5)); ++i)
            switch (rng.bounded(5)) {
            case 0:
                bytes += "READY " + QByteArray::number(tick) + "\r\n";
                break;
            case 1:
                bytes += QByteArray(int(rng.bounded(150)), char('a' + tick % 26)) + "\n";
                break;
            case 2:
                bytes += QByteArray("ab\0cd", 5);
                break;
            case 3:
                bytes += QByteArray(int(rng.bounded(40)), char(200 + i));
                break;
            default:
                bytes += "\r\r\n";
                break;
            }
        const int textBefore = w.MemoTextIn->lineCount();
        const uint64_t droppedBefore = w.receiveBudget().linesDropped();
        feed(w, bytes);
        ref.tick(bytes.toStdString());
        const int textGone = int(ref.text.count() - w.MemoTextIn->lineCount());
        const int binGone = int(ref.bin.count() - w.MemoBinIn->lineCount());
        QCOMPARE(w.TextLine, ref.textLine - textGone);
        QCOMPARE(w.BinLine, ref.binLine - binGone);
        if (w.receiveBudget().linesDropped() == droppedBefore)
            QCOMPARE(w.MemoTextIn->lineCount() >= textBefore, true);
        else
            ++drops;
        for (int i = 0; i < w.MemoTextIn->lineCount(); ++i)
            QCOMPARE(std::string(text.readView(i)), ref.text.read(i + textGone));
        for (int i = 0; i < w.MemoBinIn->lineCount(); ++i)
            QCOMPARE(std::string(bin.readView(i)), ref.bin.read(i + binGone));
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w.MemoTextIn);
        QVERIFY(a && a->textInterface());
        QStringList lines;
        for (int i = textGone; i < ref.text.count(); ++i)
            lines << kivo::decodeCp1252(ref.text.lines[size_t(i)].data(), ref.text.lines[size_t(i)].size());
        QCOMPARE(a->textInterface()->text(0, a->textInterface()->characterCount()), lines.join('\n'));
        // One cut for both, and nothing kept from before it.
        if (textGone > 0 && binGone > 0) {
            const uint64_t cut = text.receivedFrom(0);
            QVERIFY2(cut <= bin.receivedFrom(0) && bin.receivedFrom(0) - cut <= 41,
                qPrintable(QString("text from %1, decimal from %2").arg(cut).arg(bin.receivedFrom(0))));
            QCOMPARE(text.received()->begin(), cut);
        }
        QVERIFY2(w.MemoTextIn->memoryHeld() + w.MemoBinIn->memoryHeld() <= 8000,
            qPrintable(QString::number(w.MemoTextIn->memoryHeld() + w.MemoBinIn->memoryHeld())));
    }
    QVERIFY2(drops > 5, qPrintable(QString::number(drops)));
}

// More than a take works through in one slice: the take yields to the
// event loop and comes back at once until all is in, in order; then, on an
// idle line, nothing comes before the tick.
void TestReceive::floodTakenInSlices()
{
    TForm1 w;
    auto *again = w.findChild<QTimer *>("takeAgain");
    QVERIFY(again);
    auto line = [](int i) { return QByteArray::number(i).rightJustified(7, '0') + QByteArray(40, char('A' + i % 26)); };
    // Several times what a fast machine takes in one slice.
    constexpr int kLines = 64 << 20 >> 6; // 64 MB
    for (int i = 0; i < kLines; ++i)
        for (char c : line(i) + QByteArray(16, char('a' + i % 26)) + '\r')
            rec::state().rx.push_back(uint8_t(c));
    w.Timer1Timer();
    QVERIFY2(!rec::state().rx.empty(), "one slice took 64 MB");
    QVERIFY(again->isActive());
    QCOMPARE(again->interval(), 0);
    // Each slice takes more: a take that stops coming back fails at once,
    // however long the whole takes on a slow machine.
    for (size_t left = rec::state().rx.size(); left > 0; left = rec::state().rx.size())
        QTRY_VERIFY2_WITH_TIMEOUT(rec::state().rx.size() < left, qPrintable(QString("%1 bytes left").arg(left)), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!again->isActive(), 2000);
    CompactMemo &text = *w.MemoTextIn;
    QCOMPARE(text.lineCount(), kLines + 1);
    for (int i = 0; i < kLines; ++i)
        if (text.line(i).toLatin1() != line(i) + QByteArray(16, char('a' + i % 26)) + '\r')
            QFAIL(qPrintable(QString("line %1: %2").arg(i).arg(text.line(i))));
    w.Timer1Timer();
    QVERIFY(!again->isActive());
}

QTEST_MAIN(TestReceive)
#include "test_receive.moc"
