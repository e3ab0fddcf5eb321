// The upload's planning without a window: a file's lines as they go out, the
// record checks, and the course of a run on a made-up clock.
#include "keys/KeyCodesSent.h"
#include "support/HexFiles.h"
#include "upload/UploadPlan.h"
#include "upload/UploadRun.h"

#include <QtTest>

using namespace kivo::upload;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<Bytes>;
Q_DECLARE_METATYPE(Lines)

namespace {

Plan planOf(const std::string &s, bool raw = false)
{
    return plan(reinterpret_cast<const uint8_t *>(s.data()), s.size(), raw);
}

// Runs a plan against a board that answers each line end at once, on a
// clock that jumps to whatever the run waits for. Returns the send times.
std::vector<double> sendTimes(Run &run, const std::string &answer = std::string())
{
    std::vector<double> times;
    double now = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        const Run::Next n = run.next(now);
        if (n.step == Run::Step::Send) {
            run.sent(now);
            times.push_back(now);
            if ((n.byte == 13 || n.byte == 10) && !answer.empty())
                run.received(reinterpret_cast<const uint8_t *>(answer.data()), answer.size(), now + 7);
        } else if (n.step == Run::Step::Wait)
            now = std::max(now, n.until);
        else
            break;
    }
    return times;
}

} // namespace

class TestUpload : public QObject {
    Q_OBJECT
private slots:
    void asTyped_data();
    void asTyped();
    void keysAndFileShareTheRule();
    void refused_data();
    void refused();
    void records_data();
    void records();
    void describesRecords();
    void pacing();
    void waitsForThePrompt();
    void promptThatNeverComes();
    void echo_data();
    void echo();
    void cancelStopsBeforeTheNextByte();
    void closingLine();
    void prompt_data();
    void prompt();
    void lineBeingSent();
    void tooLargeRefusedWhole();
};

void TestUpload::asTyped_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<Lines>("lines");
    QTest::newRow("lowered, LF") << QByteArray("ab\n") << false << Lines { { 'A', 'B', 13 } };
    QTest::newRow("CR LF is one 13") << QByteArray("x\r\ny") << false << Lines { { 'X', 13 }, { 'Y', 13 } };
    QTest::newRow("lone CR") << QByteArray("x\ry\r") << false << Lines { { 'X', 13 }, { 'Y', 13 } };
    QTest::newRow("LF CR is two ends") << QByteArray("x\n\r") << false << Lines { { 'X', 13 }, { 13 } };
    QTest::newRow("empty lines") << QByteArray("\n\n") << false << Lines { { 13 }, { 13 } };
    QTest::newRow("123..127 and 8-bit") << QByteArray("{|}~\x7f\xe4\xdf") << false
                                        << Lines { { 91, 92, 93, 94, 95, 0xC4, 0xBF, 13 } };
    QTest::newRow("up to 96 as they are")
        << QByteArray(" 0AZ@`\t") << false << Lines { { ' ', '0', 'A', 'Z', '@', '`', 9, 13 } };
    // A last line without its end is a line like the others, as typed.
    QTest::newRow("last line without its end")
        << QByteArray("ab\ncd") << false << Lines { { 'A', 'B', 13 }, { 'C', 'D', 13 } };
    QTest::newRow("raw: as they are") << QByteArray("ab\r\ncd") << true << Lines { { 'a', 'b', 13, 10 }, { 'c', 'd' } };
    QTest::newRow("raw: a line only at LF") << QByteArray("a\rb\n") << true << Lines { { 'a', 13, 'b', 10 } };
    QTest::newRow("raw: every byte") << QByteArray("\x00\x01\x1b\xff", 4) << true << Lines { { 0, 1, 27, 255 } };
}

void TestUpload::asTyped()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, raw);
    QFETCH(Lines, lines);
    const Plan p = planOf(file.toStdString(), raw);
    QVERIFY2(p.error.empty(), p.error.c_str());
    QCOMPARE(p.lines, lines);
    size_t total = 0;
    for (const Bytes &l : lines)
        total += l.size();
    QCOMPARE(p.bytes, total);
    QCOMPARE(p.info.lines, lines.size());
    QCOMPARE(p.info.size, size_t(file.size()));
}

// Every code a key can type goes out the same from a file.
void TestUpload::keysAndFileShareTheRule()
{
    for (int c = 32; c < 256; ++c) {
        const Plan p = planOf(std::string("x") + char(c));
        QVERIFY2(p.error.empty(), p.error.c_str());
        QCOMPARE(int(p.lines.at(0).at(1)), kivo::sentAsTyped(c));
    }
}

void TestUpload::refused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QString>("says");
    QTest::newRow("empty") << QByteArray() << false << QString::fromUtf8("Die Datei ist leer.");
    QTest::newRow("escape in text") << QByteArray("ok\nab\x1b") << false
                                    << QString::fromUtf8("Zeile 2, Zeichen 3: Steuerzeichen 27");
    QTest::newRow("NUL in text") << QByteArray("\0", 1) << false
                                 << QString::fromUtf8("Zeile 1, Zeichen 1: Steuerzeichen 0");
    QTest::newRow("lines counted at CR too")
        << QByteArray("a\rb\r\nc\x01") << false << QString::fromUtf8("Zeile 3, Zeichen 2");
}

void TestUpload::refused()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, raw);
    QFETCH(QString, says);
    const Plan p = planOf(file.toStdString(), raw);
    QVERIFY2(QString::fromStdString(p.error).startsWith(says), p.error.c_str());
}

void TestUpload::records_data()
{
    using hexfiles::hexRecord;
    using hexfiles::sRecord;
    const std::string good = hexRecord(0, 0x100, "abcd");
    const std::string end = hexRecord(1, 0, "");
    std::string badSum = hexRecord(0, 0x104, "efgh");
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("says"); // empty: accepted
    const auto row = [](const char *name, const std::string &f, const char *says) {
        QTest::newRow(name) << QByteArray::fromStdString(f) << QString::fromUtf8(says);
    };
    row("hex", good + "\r\n" + end + "\r\n", "");
    row("hex, lower-case digits", QString::fromStdString(good).toLower().toStdString() + "\n" + end, "");
    row("hex checksum", good + "\n" + good + "\n" + badSum + "\n" + end + "\n", "Zeile 3: Prüfsumme falsch");
    row("hex no end", good + "\n", "Der Endesatz (:00000001FF) fehlt.");
    row("hex after end", good + "\n" + end + "\n" + good + "\n", "Zeile 3: Datensatz nach dem Endesatz.");
    row("hex not a record", good + "\nhello\n" + end, "Zeile 2: Zeile beginnt nicht mit „:“");
    row("hex bad digit", ":0G" + good.substr(3) + "\n" + end, "Zeile 1, Zeichen 3: „G“ ist keine");
    row("hex odd digits", good + "0\n" + end, "Zeile 1: ungerade Anzahl");
    row("hex length", ":05" + good.substr(3) + "\n" + end, "Zeile 1: Länge passt nicht");
    row("hex short", ":00\n", "Zeile 1: Datensatz zu kurz.");
    row("hex unknown type", hexRecord(6, 0, "") + "\n" + end, "Zeile 1: unbekannte Datensatzart 06.");
    row("hex end with data", good + "\n" + hexRecord(1, 0, "x"), "Zeile 2: Datensatzart 01 braucht 0");
    row("hex blank line", good + "\n\n" + end, "");
    const std::string s1 = sRecord(1, 0x1000, 2, "hello");
    const std::string s9 = sRecord(9, 0x1000, 2, "");
    std::string s1bad = s1;
    s1bad[s1bad.size() - 1] = s1bad.back() == 'F' ? 'E' : 'F';
    row("srec", sRecord(0, 0, 2, "hdr") + "\n" + s1 + "\n" + s9 + "\n", "");
    row("srec S3/S7", sRecord(3, 0x12345678, 4, "ab") + "\n" + sRecord(7, 0, 4, ""), "");
    row("srec checksum", s1 + "\n" + s1bad + "\n" + s9, "Zeile 2: Prüfsumme falsch");
    row("srec no end", s1 + "\n", "Der Endesatz (S7, S8 oder S9) fehlt.");
    row("srec S4", "S4030000FC\n" + s9, "Zeile 1: Datensatzart S4 gibt es nicht.");
    row("srec count", "S1FF" + s1.substr(4) + "\n" + s9, "Zeile 1: Länge passt nicht");
    row("srec too short for address", "S1020000\n" + s9, "Zeile 1: Datensatz zu kurz für seine Adresse.");
    // A count record holds the number of data records before it.
    const std::string s1b = sRecord(1, 0x1005, 2, "world");
    row("srec S5 right", s1 + "\n" + s1b + "\n" + sRecord(5, 2, 2, "") + "\n" + s9, "");
    row("srec S5 wrong", s1 + "\n" + s1b + "\n" + sRecord(5, 3, 2, "") + "\n" + s9,
        "Zeile 3: S5 zählt 3 Datensätze, davor stehen 2.");
    row("srec S5 counts data records only",
        sRecord(0, 0, 2, "hdr") + "\n" + s1 + "\n" + sRecord(5, 2, 2, "") + "\n" + s9,
        "Zeile 3: S5 zählt 2 Datensätze, davor stehen 1.");
    row("srec S6 right", s1 + "\n" + sRecord(6, 1, 3, "") + "\n" + s9, "");
    row("srec S6 wrong", s1 + "\n" + sRecord(6, 0x10001, 3, "") + "\n" + s9,
        "Zeile 2: S6 zählt 65537 Datensätze, davor stehen 1.");
    row("srec last line without its end", s1 + "\n" + s9, "");
    row("text that starts like neither", "Start\n:x\n", "");
}

void TestUpload::records()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, says);
    const Plan p = planOf(file.toStdString());
    if (says.isEmpty())
        QVERIFY2(p.error.empty(), p.error.c_str());
    else
        QVERIFY2(QString::fromStdString(p.error).startsWith(says), p.error.c_str());
}

void TestUpload::describesRecords()
{
    using hexfiles::hexRecord;
    // An extended linear address moves the data records up.
    const std::string f = hexRecord(4, 0, std::string("\x00\x01", 2)) + "\n" + hexRecord(0, 0x0010, "abcd") + "\n"
        + hexRecord(0, 0x0000, "xy") + "\n" + hexRecord(1, 0, "") + "\n";
    const Plan p = planOf(f);
    QVERIFY(p.error.empty());
    QCOMPARE(p.info.kind, Kind::IntelHex);
    QCOMPARE(p.info.records, size_t(4));
    QCOMPARE(p.info.lowAddress, uint64_t(0x10000));
    QCOMPARE(p.info.highAddress, uint64_t(0x10013));
    QCOMPARE(QString::fromStdString(describe(p.info)),
        QString::fromUtf8("%1 Bytes, 4 Zeilen; Intel-HEX, 4 Datensätze, Adressen\u00A0010000–\u2060010013")
            .arg(f.size()));
    const Plan s = planOf(hexfiles::sRecord(1, 0x0200, 2, "hello") + "\n" + hexfiles::sRecord(9, 0, 2, "") + "\n");
    QCOMPARE(QString::fromStdString(describe(s.info)).section(u';', 1),
        QString::fromUtf8(" S-Record, 2 Datensätze, Adressen\u00A00200–\u20600204"));
    QCOMPARE(QString::fromStdString(describe(planOf("a\nb").info)), QString("3 Bytes, 2 Zeilen"));
    // A faulty file's summary still counts all its records, with no range.
    std::string faulty = hexfiles::intelHex(6, 16);
    faulty.insert(faulty.find('\n') + 1, ":0X\r\n");
    const Plan bad = planOf(faulty);
    QVERIFY(!bad.error.empty());
    QCOMPARE(bad.info.records, size_t(8));
    QVERIFY(!bad.info.hasAddresses);
    QVERIFY(!QString::fromStdString(describe(bad.info)).contains(QStringLiteral("Adressen")));
}

// Each gap at least the character pause, and at least the line pause after
// a line end; nothing later than that on a clock that is never late.
void TestUpload::pacing()
{
    Settings s;
    s.charGapMs = 4;
    s.lineGapMs = 20;
    Run run(planOf("ab\ncd\n"), s);
    QCOMPARE(sendTimes(run), (std::vector<double> { 0, 4, 8, 28, 32, 36 }));
    QVERIFY(!run.failed());
    s.lineGapMs = 2; // the character pause still holds after a line end
    Run shorter(planOf("a\nb"), s);
    QCOMPARE(sendTimes(shorter), (std::vector<double> { 0, 4, 8, 12 }));
}

void TestUpload::waitsForThePrompt()
{
    Settings s;
    s.prompt = "> ";
    Run run(planOf("a\nb\n"), s);
    Run::Next n = run.next(0);
    QCOMPARE(n.step, Run::Step::Send);
    run.sent(0);
    run.sent(1); // the line end
    n = run.next(2);
    QCOMPARE(n.step, Run::Step::Wait);
    QVERIFY(n.onInput);
    const std::string echo = "A\r\n>";
    run.received(reinterpret_cast<const uint8_t *>(echo.data()), echo.size(), 50);
    QCOMPARE(run.next(60).step, Run::Step::Wait); // half the prompt is no prompt
    run.received(reinterpret_cast<const uint8_t *>(" "), 1, 70);
    n = run.next(70);
    QCOMPARE(n.step, Run::Step::Send);
    QCOMPARE(int(n.byte), int('B'));
}

void TestUpload::promptThatNeverComes()
{
    Settings s;
    s.prompt = ">";
    Run run(planOf("a\nb\n"), s);
    const std::vector<double> times = sendTimes(run);
    QCOMPARE(times.size(), size_t(2));
    QVERIFY(run.failed());
    QCOMPARE(QString::fromStdString(run.message()),
        QString::fromUtf8("Zeile 1: „>“ kam nicht innerhalb von 5 s nach dem Zeilenende. Das Senden ist abgebrochen."));
    // Given the prompt, the same file goes through.
    Run answered(planOf("a\nb\n"), s);
    QCOMPARE(sendTimes(answered, ">").size(), size_t(4));
    QVERIFY(!answered.failed());
}

void TestUpload::echo_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QByteArrayList>("board"); // what comes back after each line
    QTest::addColumn<QString>("says"); // empty: every line matched
    QTest::newRow("same, with the board's LF")
        << QByteArray("ab\ncd\n") << false << QByteArrayList { "AB\r\n", "CD\r\n" } << QString();
    QTest::newRow("extra CRs and LFs at line ends")
        << QByteArray("ab\ncd\n") << false << QByteArrayList { "AB\r\r\n", "\nCD\n\r" } << QString();
    QTest::newRow("lost character") << QByteArray("ab\ncde\n") << false << QByteArrayList { "AB\r\n", "CE\r\n" }
                                    << QString::fromUtf8("Zeile 2, Zeichen 2: gesendet 68 („D“), zurück kam 69 („E“).");
    QTest::newRow("lost at the line end") << QByteArray("abc\n") << false << QByteArrayList { "AB\r" }
                                          << QString::fromUtf8("Zeile 1, Zeichen 3: gesendet 67 („C“), zurück kam 13.");
    QTest::newRow("LF inside a line") << QByteArray("abc\n") << false << QByteArrayList { "A\nBC\r" }
                                      << QString::fromUtf8("Zeile 1, Zeichen 2: gesendet 66 („B“), zurück kam 10.");
    QTest::newRow("line end lost") << QByteArray("ab\ncd\n") << false << QByteArrayList { "AB", "" }
                                   << QString::fromUtf8(
                                          "Zeile 1, Zeichen 3: kein Echo innerhalb von 5 s (zurück kamen 2 von 3");
    QTest::newRow("raw CR LF") << QByteArray("ab\r\n") << true << QByteArrayList { "ab\r\n\n" } << QString();
}

void TestUpload::echo()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, raw);
    QFETCH(QByteArrayList, board);
    QFETCH(QString, says);
    Settings s;
    s.checkEcho = true;
    s.raw = raw;
    Run run(planOf(file.toStdString(), raw), s);
    double now = 0;
    int line = 0;
    for (int guard = 0; guard < 1000 && !run.finished(); ++guard) {
        const Run::Next n = run.next(now);
        if (n.step == Run::Step::Send) {
            run.sent(now++);
            if (n.byte == 10 || (!raw && n.byte == 13)) {
                const QByteArray back = board.value(line++);
                run.received(reinterpret_cast<const uint8_t *>(back.constData()), size_t(back.size()), now);
            }
            continue;
        }
        now = n.until;
    }
    if (says.isEmpty()) {
        QVERIFY2(!run.failed(), run.message().c_str());
        QVERIFY(
            QString::fromStdString(run.message()).endsWith(QString::fromUtf8("Jede Zeile ist geprüft: Echo gleich.")));
    } else {
        QVERIFY(run.failed());
        QVERIFY2(QString::fromStdString(run.message()).startsWith(says), run.message().c_str());
    }
}

void TestUpload::cancelStopsBeforeTheNextByte()
{
    Settings s;
    s.charGapMs = 10;
    Run run(planOf("abcdef\n"), s);
    run.sent(0);
    run.sent(10);
    QCOMPARE(run.next(15).step, Run::Step::Wait);
    run.cancel();
    QCOMPARE(run.next(20).step, Run::Step::Failed);
    QCOMPARE(run.bytesSent(), size_t(2));
    QCOMPARE(QString::fromStdString(run.message()), QString::fromUtf8("Abgebrochen in Zeile 1 nach 2 von 7 Bytes."));
}

void TestUpload::closingLine()
{
    Settings s;
    s.charGapMs = 100;
    s.prompt = ">";
    s.checkEcho = true;
    Run run(planOf("a\nb\n"), s);
    double now = 0;
    while (!run.finished()) {
        const Run::Next n = run.next(now);
        if (n.step == Run::Step::Send) {
            run.sent(now);
            const std::string back = n.byte == 13 ? "\r\n>" : std::string(1, char(n.byte));
            run.received(reinterpret_cast<const uint8_t *>(back.data()), back.size(), now + 1);
        } else if (n.step == Run::Step::Wait)
            now = n.onInput ? now + 1 : n.until;
    }
    QCOMPARE(QString::fromStdString(run.message()),
        QString::fromUtf8("Gesendet: 2 Zeilen, 4 Bytes in 0,3 s. Jede Zeile ist geprüft: Echo gleich, „>“ erhalten."));
}

// The prompt as the line carries it: 8-bit, after a last line without its
// end too.
void TestUpload::prompt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("prompt"); // the code page's bytes
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("answer"); // after each line end
    QTest::addColumn<int>("bytes"); // sent, all when it completes
    QTest::addColumn<QString>("says");
    QTest::newRow("last line without its end")
        << QByteArray("a\nb") << QByteArray(">") << QString(">") << QByteArray("\r\n>") << 4
        << QString::fromUtf8("Gesendet: 2 Zeilen, 4 Bytes in 0,0 s. Nach jeder Zeile kam „>“.");
    QTest::newRow("8-bit prompt") << QByteArray("a\nb\n") << QByteArray("\xbb") << QString::fromUtf8("»")
                                  << QByteArray("\r\n\xbb") << 4
                                  << QString::fromUtf8(
                                         "Gesendet: 2 Zeilen, 4 Bytes in 0,0 s. Nach jeder Zeile kam „»“.");
    // UTF-8 from the board is not the code page's "ä".
    QTest::newRow("8-bit prompt, answered in UTF-8")
        << QByteArray("a\nb\n") << QByteArray("\xe4") << QString::fromUtf8("ä") << QByteArray("\r\n\xc3\xa4") << 2
        << QString::fromUtf8("Zeile 1: „ä“ kam nicht innerhalb von 5 s nach dem Zeilenende.");
}

void TestUpload::prompt()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, prompt);
    QFETCH(QString, shown);
    QFETCH(QByteArray, answer);
    QFETCH(int, bytes);
    QFETCH(QString, says);
    Settings s;
    s.prompt = prompt.toStdString();
    s.promptText = shown.toStdString();
    Run run(planOf(file.toStdString()), s);
    QCOMPARE(int(sendTimes(run, answer.toStdString()).size()), bytes);
    QVERIFY2(QString::fromStdString(run.message()).startsWith(says), run.message().c_str());
}

// "Zeile n von m" names the line whose byte went last, also while the run
// waits for its prompt, until the next line's first byte goes.
void TestUpload::lineBeingSent()
{
    Settings s;
    s.prompt = ">";
    Run run(planOf("ab\ncd\n"), s);
    QCOMPARE(run.lineReached(), size_t(1));
    std::vector<size_t> seen;
    double now = 0;
    while (!run.finished()) {
        const Run::Next n = run.next(now);
        if (n.step == Run::Step::Send) {
            run.sent(now);
            seen.push_back(run.lineReached());
            if (n.byte == 13) {
                QCOMPARE(run.next(now + 1).step, Run::Step::Wait);
                QCOMPARE(run.lineReached(), seen.back()); // waiting for this line's prompt
                run.received(reinterpret_cast<const uint8_t *>(">"), 1, now + 2);
                QCOMPARE(run.lineReached(), seen.back());
            }
        }
        now += 3;
    }
    QCOMPARE(seen, (std::vector<size_t> { 1, 1, 1, 2, 2, 2 }));
    QCOMPARE(run.lineReached(), size_t(2));
}

// A file over 16 MB is refused whole; one of 16 MB goes.
void TestUpload::tooLargeRefusedWhole()
{
    std::string big(kMaxFileBytes + 1, 'a');
    big[1000] = '\n';
    const Plan over = planOf(big, true);
    QCOMPARE(QString::fromStdString(over.error), QString::fromUtf8("Die Datei ist größer als 16 MB."));
    QVERIFY(over.lines.empty());
    QCOMPARE(over.bytes, size_t(0));
    big.pop_back();
    const Plan whole = planOf(big, true);
    QVERIFY2(whole.error.empty(), whole.error.c_str());
    QCOMPARE(whole.bytes, kMaxFileBytes);
}

QTEST_APPLESS_MAIN(TestUpload)
#include "test_upload.moc"
