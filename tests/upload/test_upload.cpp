// The upload's planning without a window: a file's lines as they go out, the
// record checks, and the course of a run on a made-up clock.
#include "keys/KeyCodesSent.h"
#include "support/HexFiles.h"
#include "upload/UploadPlan.h"
#include "upload/UploadRun.h"

#include <QtTest>

#include <functional>
#include <map>

using namespace kivo::upload;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<Bytes>;
// Lets a QVariant hold the type, which the test table's addColumn and QFETCH need. The macro
// specializes a Qt template and so has to stand at global scope, outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(Lines)

namespace {

// Passes the string's length along, so a file with NUL bytes in it reaches the planner whole.
Plan planOf(const std::string &s, bool raw = false)
{
    return plan(reinterpret_cast<const uint8_t *>(s.data()), s.size(), raw);
}

// Runs a plan against a board that answers each line end at once, on a
// clock that jumps to whatever the run waits for. Returns the send times.
std::vector<double> sendTimes(Run &run, const std::string &answer = std::string())
{
    // Each turn asks the run what to do at the present time. A send is confirmed at once without
    // moving the clock, a wait moves the clock to its end, and anything else ends the loop,
    // whether the run completed or failed. A wait of 5 s therefore costs no real time.
    std::vector<double> times;
    double now = 0;
    // The bound ends the loop for a run that stops making progress, so that the test fails on its
    // result instead of hanging.
    for (int guard = 0; guard < 100000; ++guard) {
        const Run::Next n = run.next(now);
        if (n.step == Run::Step::Send) {
            run.sent(now);
            times.push_back(now);
            // Both 13 and 10 count as a line end here. The answer is handed over right away but
            // stamped 7 ms ahead of the clock.
            if ((n.byte == 13 || n.byte == 10) && !answer.empty())
                run.received(reinterpret_cast<const uint8_t *>(answer.data()), answer.size(), now + 7);
        } else if (n.step == Run::Step::Wait)
            now = std::max(now, n.until);
        else
            break;
    }
    return times;
}

// A board on the run's own clock: what it sends back for each byte it got
// (the echo at once, the answer after a line end later), handed to the run
// when it is due, the clock jumping to the next thing that happens.
struct Back {
    // Counted from the moment the byte was sent, not from the previous piece, so two pieces for
    // one byte have independent delays.
    double after = 1; // ms after the byte went out
    std::string bytes;
};
using Board = std::function<std::vector<Back>(uint8_t byte, size_t line)>;

// Returns what went out; times, when given, gets when each byte went.
std::string drive(Run &run, const Board &board, std::vector<double> *times = nullptr)
{
    std::string sent;
    // Ordered by due time, whatever order the board produced the pieces in. Pieces due at the same
    // time keep the order they were added.
    std::multimap<double, std::string> due;
    double now = 0;
    size_t line = 0;
    for (int guard = 0; guard < 100000 && !run.finished(); ++guard) {
        // Input that is due goes in before the run is asked again; otherwise the run would decide
        // without an echo or prompt that had already arrived. Each piece carries its own due time
        // rather than the present one.
        while (!due.empty() && due.begin()->first <= now) {
            run.received(reinterpret_cast<const uint8_t *>(due.begin()->second.data()), due.begin()->second.size(),
                due.begin()->first);
            // Erased only after the call, because the pointer handed to the run points into this
            // entry's string.
            due.erase(due.begin());
        }
        const Run::Next n = run.next(now);
        if (n.step == Run::Step::Send) {
            run.sent(now);
            sent.push_back(char(n.byte));
            if (times)
                times->push_back(now);
            // The board is asked before the line counter moves, so a CR is still answered as part
            // of the line it ends. Lines are counted from 0.
            for (const Back &b : board(n.byte, line))
                due.emplace(now + b.after, b.bytes);
            if (n.byte == 13)
                ++line;
            // The clock stays where it is, so a run without pauses can send its next byte at the
            // same time.
            continue;
        }
        if (n.step != Run::Step::Wait)
            break;
        // Jumps to whichever comes first, the end of the run's wait or the next piece of input.
        // Going straight to the end of the wait would turn a prompt due after 30 ms into a
        // timeout.
        now = due.empty() ? n.until : std::min(n.until, due.begin()->first);
    }
    return sent;
}

// Echoes each byte after 1 ms; after a CR, answers[line] 30 ms on.
Board monitor(const std::vector<std::string> &answers)
{
    // The answers are captured by value, so the board stays usable after the list it was made from
    // is gone.
    return [answers](uint8_t byte, size_t line) {
        std::vector<Back> back { { 1, std::string(1, char(byte)) } };
        // Lines beyond the list get its last entry, so a single answer serves for each line of a
        // file. The list must hold at least one entry, because back() on an empty vector is
        // undefined.
        if (byte == 13)
            back.push_back({ 30, line < answers.size() ? answers[line] : answers.back() });
        return back;
    };
}

} // namespace

// Each test builds its own plan and run, so no state passes from one to the next. Times are plain
// numbers in milliseconds handed to the run, which lets a test place an event exactly on a limit.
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
    void closingWords_data();
    void closingWords();
    void answers_data();
    void answers();
    void echoEachByte();
    void lineThatTakesNothing();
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
    // The planner adds the 13 itself: an LF in the file goes out as CR, and letters go out in
    // upper case.
    QTest::newRow("lowered, LF") << QByteArray("ab\n") << false << Lines { { 'A', 'B', 13 } };
    QTest::newRow("CR LF is one 13") << QByteArray("x\r\ny") << false << Lines { { 'X', 13 }, { 'Y', 13 } };
    QTest::newRow("lone CR") << QByteArray("x\ry\r") << false << Lines { { 'X', 13 }, { 'Y', 13 } };
    // Only CR followed by LF is a pair. In the other order the LF ends the line with X and the CR
    // ends an empty one.
    QTest::newRow("LF CR is two ends") << QByteArray("x\n\r") << false << Lines { { 'X', 13 }, { 13 } };
    QTest::newRow("empty lines") << QByteArray("\n\n") << false << Lines { { 13 }, { 13 } };
    // Codes above 96 go out lowered by 32: 123 becomes 91 and 0xE4 becomes 0xC4. The 0xDF shows
    // that this is a subtraction and not a cleared bit, for bit 0x20 is not set in it and it still
    // becomes 0xBF.
    QTest::newRow("123..127 and 8-bit") << QByteArray("{|}~\x7f\xe4\xdf") << false
                                        << Lines { { 91, 92, 93, 94, 95, 0xC4, 0xBF, 13 } };
    QTest::newRow("up to 96 as they are")
        << QByteArray(" 0AZ@`\t") << false << Lines { { ' ', '0', 'A', 'Z', '@', '`', 9, 13 } };
    // A last line without its end is a line like the others, as typed.
    QTest::newRow("last line without its end")
        << QByteArray("ab\ncd") << false << Lines { { 'A', 'B', 13 }, { 'C', 'D', 13 } };
    // In raw mode the last line gets no end added, and both CR and LF go out.
    QTest::newRow("raw: as they are") << QByteArray("ab\r\ncd") << true << Lines { { 'a', 'b', 13, 10 }, { 'c', 'd' } };
    QTest::newRow("raw: a line only at LF") << QByteArray("a\rb\n") << true << Lines { { 'a', 13, 'b', 10 } };
    // The explicit length of 4 is needed because the data starts with a zero byte, at which the
    // constructor would otherwise stop.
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
    // The plan's byte count is what goes out, while info.size is the size of the file. They differ
    // when a line end is added or a pair shrinks to one byte: "ab\ncd" has 5 bytes and sends 6.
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
    // Starts at 32 because control codes follow other rules: some end a line and others are
    // refused. The x in front keeps a colon or an S out of first place, where it could make the
    // file count as records, and puts the tested code at index 1.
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
    // Only the start of the message is compared, so a row needs to give just the place and the
    // kind of fault.
    QVERIFY2(QString::fromStdString(p.error).startsWith(says), p.error.c_str());
}

void TestUpload::records_data()
{
    using hexfiles::hexRecord;
    using hexfiles::sRecord;
    const std::string good = hexRecord(0, 0x100, "abcd");
    const std::string end = hexRecord(1, 0, "");
    std::string badSum = hexRecord(0, 0x104, "efgh");
    // Swapping the last digit for another valid one spoils the checksum and nothing else, so the
    // row cannot be refused for a bad digit or a wrong length.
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
    // The G replaces the second digit of the length. The colon counts as character 1, which makes
    // it character 3.
    row("hex bad digit", ":0G" + good.substr(3) + "\n" + end, "Zeile 1, Zeichen 3: „G“ ist keine");
    row("hex odd digits", good + "0\n" + end, "Zeile 1: ungerade Anzahl");
    // The record holds 4 data bytes but states 5. The changed digit puts the checksum off as well,
    // so the expected message also fixes the order: the length is reported before the checksum.
    row("hex length", ":05" + good.substr(3) + "\n" + end, "Zeile 1: Länge passt nicht");
    row("hex short", ":00\n", "Zeile 1: Datensatz zu kurz.");
    row("hex unknown type", hexRecord(6, 0, "") + "\n" + end, "Zeile 1: unbekannte Datensatzart 06.");
    row("hex end with data", good + "\n" + hexRecord(1, 0, "x"), "Zeile 2: Datensatzart 01 braucht 0");
    row("hex blank line", good + "\n\n" + end, "");
    const std::string s1 = sRecord(1, 0x1000, 2, "hello");
    const std::string s9 = sRecord(9, 0x1000, 2, "");
    std::string s1bad = s1;
    // Exchanges the last checksum digit for F, or for E if it was F already, so it differs from
    // the right one in either case.
    s1bad[s1bad.size() - 1] = s1bad.back() == 'F' ? 'E' : 'F';
    row("srec", sRecord(0, 0, 2, "hdr") + "\n" + s1 + "\n" + s9 + "\n", "");
    row("srec S3/S7", sRecord(3, 0x12345678, 4, "ab") + "\n" + sRecord(7, 0, 4, ""), "");
    row("srec checksum", s1 + "\n" + s1bad + "\n" + s9, "Zeile 2: Prüfsumme falsch");
    row("srec no end", s1 + "\n", "Der Endesatz (S7, S8 oder S9) fehlt.");
    // Count and checksum are right here, since 03 + 00 + 00 has the complement FC. Only the record
    // type is left to object to.
    row("srec S4", "S4030000FC\n" + s9, "Zeile 1: Datensatzart S4 gibt es nicht.");
    row("srec count", "S1FF" + s1.substr(4) + "\n" + s9, "Zeile 1: Länge passt nicht");
    // The count of 2 agrees with the two bytes that follow it, but an S1 record needs two address
    // bytes and a checksum, so three at least.
    row("srec too short for address", "S1020000\n" + s9, "Zeile 1: Datensatz zu kurz für seine Adresse.");
    // A count record holds the number of data records before it.
    const std::string s1b = sRecord(1, 0x1005, 2, "world");
    // In S5 and S6 records the number stands where other records have their address, which is why
    // the count is passed as the address.
    row("srec S5 right", s1 + "\n" + s1b + "\n" + sRecord(5, 2, 2, "") + "\n" + s9, "");
    row("srec S5 wrong", s1 + "\n" + s1b + "\n" + sRecord(5, 3, 2, "") + "\n" + s9,
        "Zeile 3: S5 zählt 3 Datensätze, davor stehen 2.");
    // The S0 header does not count as a data record, so the right number here would be 1.
    row("srec S5 counts data records only",
        sRecord(0, 0, 2, "hdr") + "\n" + s1 + "\n" + sRecord(5, 2, 2, "") + "\n" + s9,
        "Zeile 3: S5 zählt 2 Datensätze, davor stehen 1.");
    row("srec S6 right", s1 + "\n" + sRecord(6, 1, 3, "") + "\n" + s9, "");
    // 0x10001 has 1 in its low 16 bits, which is the right count. The row passes only if the full
    // three-byte number of an S6 record is compared.
    row("srec S6 wrong", s1 + "\n" + sRecord(6, 0x10001, 3, "") + "\n" + s9,
        "Zeile 2: S6 zählt 65537 Datensätze, davor stehen 1.");
    row("srec last line without its end", s1 + "\n" + s9, "");
    // An S without a record digit after it does not make the file S-records, and a colon at the
    // start of a later line does not make it Intel HEX.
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
    // The record count includes the address record and the end record. The no-break space and the
    // word joiner in the expected text keep the address range from being split at a line wrap.
    QCOMPARE(QString::fromStdString(describe(p.info)),
        QString::fromUtf8("%1 Bytes, 4 Zeilen; Intel-HEX, 4 Datensätze, Adressen\u00A0010000–\u2060010013")
            .arg(f.size()));
    // The highest address is that of the last byte: 0x0200 plus 5 bytes ends at 0x0204. The end
    // record's address 0 does not pull the lowest address down.
    const Plan s = planOf(hexfiles::sRecord(1, 0x0200, 2, "hello") + "\n" + hexfiles::sRecord(9, 0, 2, "") + "\n");
    QCOMPARE(QString::fromStdString(describe(s.info)).section(u';', 1),
        QString::fromUtf8(" S-Record, 2 Datensätze, Adressen\u00A00200–\u20600204"));
    // The summary gives the file's own size of 3 bytes, although 4 go out once the last line has
    // its end.
    QCOMPARE(QString::fromStdString(describe(planOf("a\nb").info)), QString("3 Bytes, 2 Zeilen"));
    // A faulty file's summary still counts all its records, with no range.
    std::string faulty = hexfiles::intelHex(6, 16);
    // The broken line goes in second, so a count of 8 is reached only if counting goes on past the
    // first fault.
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
    // The larger of the two pauses applies, not their sum: after the line end at 4 the next byte
    // goes at 8, not at 6 or 10.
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
    // Calling sent without asking next first is enough to move the run on by a byte, so A and the
    // line end are gone after these two calls.
    run.sent(0);
    run.sent(1); // the line end
    n = run.next(2);
    QCOMPARE(n.step, Run::Step::Wait);
    // The flag marks a wait that input can end early. The caller has to ask again when something
    // arrives and not only when the time is up.
    QVERIFY(n.onInput);
    const std::string echo = "A\r\n>";
    run.received(reinterpret_cast<const uint8_t *>(echo.data()), echo.size(), 50);
    QCOMPARE(run.next(60).step, Run::Step::Wait); // half the prompt is no prompt
    // The prompt's blank arrives in a later piece than its ">", so matching has to carry on across
    // calls. Once it is complete the next line may go at that same moment.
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
    // Only A and the line end went out, since the second line is held back until the prompt has
    // come.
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
    // Further CRs and LFs are let pass between lines, both after a line's end and before the first
    // character of the next. The rows below show that within a line they count as a mismatch.
    QTest::newRow("extra CRs and LFs at line ends")
        << QByteArray("ab\ncd\n") << false << QByteArrayList { "AB\r\r\n", "\nCD\n\r" } << QString();
    // The file is in lower case and the board answers in upper case, because the echo is compared
    // with the bytes sent and not with those of the file.
    QTest::newRow("lost character") << QByteArray("ab\ncde\n") << false << QByteArrayList { "AB\r\n", "CE\r\n" }
                                    << QString::fromUtf8("Zeile 2, Zeichen 2: gesendet 68 („D“), zurück kam 69 („E“).");
    QTest::newRow("lost at the line end") << QByteArray("abc\n") << false << QByteArrayList { "AB\r" }
                                          << QString::fromUtf8("Zeile 1, Zeichen 3: gesendet 67 („C“), zurück kam 13.");
    QTest::newRow("LF inside a line") << QByteArray("abc\n") << false << QByteArrayList { "A\nBC\r" }
                                      << QString::fromUtf8("Zeile 1, Zeichen 2: gesendet 66 („B“), zurück kam 10.");
    // Two of the three bytes sent came back, so the missing one is the line end. With no wrong
    // byte to report, the run can fail only when the 5 s are over.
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
    // Only the comparison is switched on, not the wait for each byte's echo, so an echo that
    // arrives a whole line at a time is allowed.
    s.checkEcho = true;
    s.raw = raw;
    Run run(planOf(file.toStdString(), raw), s);
    double now = 0;
    int line = 0;
    for (int guard = 0; guard < 1000 && !run.finished(); ++guard) {
        const Run::Next n = run.next(now);
        if (n.step == Run::Step::Send) {
            // Each byte takes 1 ms on this clock, and the echo of the line arrives in one piece
            // after its last byte.
            run.sent(now++);
            // A raw line ends at LF alone. Reacting to the CR of a raw CR LF would use up the
            // board's answer one byte early.
            if (n.byte == 10 || (!raw && n.byte == 13)) {
                // value() gives an empty array for an index past the end of the list, which here
                // means that the board stays silent.
                const QByteArray back = board.value(line++);
                run.received(reinterpret_cast<const uint8_t *>(back.constData()), size_t(back.size()), now);
            }
            continue;
        }
        now = n.until;
    }
    if (says.isEmpty()) {
        QVERIFY2(!run.failed(), run.message().c_str());
        QVERIFY(QString::fromStdString(run.message())
                    .endsWith(QString::fromUtf8("Geprüft: Echo gleich. Prompt und Antworten nicht geprüft.")));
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
    // At 20 ms the third byte would have been due, so the result shows that cancelling takes
    // precedence over a send that is ready.
    QCOMPARE(run.next(20).step, Run::Step::Failed);
    QCOMPARE(run.bytesSent(), size_t(2));
    // The two totals count differently. 7 bytes include the line end, while the 6 characters of
    // the line do not.
    QCOMPARE(QString::fromStdString(run.message()),
        QString::fromUtf8("Abgebrochen in Zeile 1 nach 2 von 7 Bytes. Die Karte hält die angefangene Zeile 1 (2 von 6 "
                          "Zeichen)."));
    QCOMPARE(run.startedLine().line, size_t(1));
    // Stopped between two lines, the board holds none.
    Run between(planOf("ab\ncd\n"), s);
    for (int i = 0; i < 3; ++i)
        between.sent(10.0 * i);
    between.cancel();
    QCOMPARE(between.startedLine().line, size_t(0));
    // Named as the progress named it: the line sent last, not the next one.
    QCOMPARE(
        QString::fromStdString(between.message()), QString::fromUtf8("Abgebrochen in Zeile 1 nach 3 von 6 Bytes."));
    QVERIFY(!QString::fromStdString(between.message()).contains(QString::fromUtf8("angefangene")));
}

// The closing words for each combination of checks: what was checked, and
// "nicht geprüft" for the rest; nothing checked is a warning.
void TestUpload::closingWords_data()
{
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("says"); // after "Gesendet: 2 Zeilen, 4 Bytes in 0,1 s"
    QTest::newRow("nothing") << false << ""
                             << "" << false << QString::fromUtf8(". Echo, Prompt und Antworten nicht geprüft.");
    QTest::newRow("echo") << true << ""
                          << "" << false
                          << QString::fromUtf8(". Geprüft: Echo gleich. Prompt und Antworten nicht geprüft.");
    QTest::newRow("prompt") << false << ">"
                            << "" << false
                            << QString::fromUtf8(". Geprüft: „>“ nach jeder Zeile. Echo und Antworten nicht geprüft.");
    QTest::newRow("answers") << false << ""
                             << "ERR" << false
                             << QString::fromUtf8(". Geprüft: keine Antwort mit „ERR“. Echo und Prompt nicht geprüft.");
    QTest::newRow("echo, prompt") << true << ">"
                                  << "" << false
                                  << QString::fromUtf8(
                                         ". Geprüft: Echo gleich und „>“ nach jeder Zeile. Antworten nicht geprüft.");
    QTest::newRow("echo, answers") << true << ""
                                   << "ERR" << false
                                   << QString::fromUtf8(
                                          ". Geprüft: Echo gleich und keine Antwort mit „ERR“. Prompt nicht geprüft.");
    QTest::newRow("prompt, answers")
        << false << ">"
        << "ERR" << false
        << QString::fromUtf8(". Geprüft: „>“ nach jeder Zeile und keine Antwort mit „ERR“. Echo nicht geprüft.");
    QTest::newRow("all") << true << ">"
                         << "ERR" << false
                         << QString::fromUtf8(
                                ". Geprüft: Echo gleich, „>“ nach jeder Zeile und keine Antwort mit „ERR“.");
    QTest::newRow("to a server") << true << ">"
                                 << "ERR" << true
                                 << QString::fromUtf8(", an den Server übergeben. Geprüft: Echo gleich, „>“ nach "
                                                      "jeder Zeile und keine Antwort mit „ERR“.");
}

void TestUpload::closingWords()
{
    QFETCH(bool, echo);
    QFETCH(QString, prompt);
    QFETCH(QString, refusal);
    QFETCH(bool, network);
    QFETCH(QString, says);
    Settings s;
    // A goes at 0 and its line end at 20. The line pause of 40 outlasts the 30 ms until the
    // answer, so the answer is in before the next line even where no prompt is awaited. The whole
    // run takes about a tenth of a second, which gives the 0,1 s expected in each row.
    s.charGapMs = 20;
    s.lineGapMs = 40;
    s.checkEcho = echo;
    s.prompt = prompt.toStdString();
    s.refusal = refusal.toStdString();
    Run run(planOf("a\nb\n"), s);
    if (network)
        run.toServer();
    drive(run, monitor({ "\r\nOK\r\n>" }));
    QVERIFY2(!run.failed(), run.message().c_str());
    QCOMPARE(QString::fromStdString(run.message()), QString::fromUtf8("Gesendet: 2 Zeilen, 4 Bytes in 0,1 s") + says);
    // Repeating the answer does not count as a check: with echo off and both texts empty the run
    // has to report that it checked nothing.
    QCOMPARE(run.checkedNothing(), !echo && prompt.isEmpty() && refusal.isEmpty());
}

// What the board sends after a line's end (and after its echo, where that
// is compared) and before the prompt or the next line is its answer; one
// that holds the error text stops the upload before the next line.
void TestUpload::answers_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("answers"); // 30 ms after each line end
    QTest::addColumn<bool>("echo");
    QTest::addColumn<bool>("echoEach");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("says"); // empty: completed
    const QByteArray file("a1\nb2\nc3\n");
    QTest::newRow("ERR on line 2, nothing of line 3")
        << file << QByteArrayList { "\r\nOK\r\n>", "\r\nERR 7 Pruefsumme\r\n>" } << true << true << ">"
        << QByteArray("ERR") << QByteArray("A1\rB2\r")
        << QString::fromUtf8("Zeile 2: die Karte antwortete „ERR 7 Pruefsumme“. Das Senden ist abgebrochen.");
    QTest::newRow("ERR without a prompt or an echo check")
        << file << QByteArrayList { "\r\nERR\r\n" } << false << false << "" << QByteArray("ERR") << QByteArray("A1\r")
        << QString::fromUtf8("Zeile 1: die Karte antwortete „ERR“. Das Senden ist abgebrochen.");
    QTest::newRow("? for every line") << file << QByteArrayList { "?\r\n>" } << true << false << ">" << QByteArray("?")
                                      << QByteArray("A1\r")
                                      << QString::fromUtf8(
                                             "Zeile 1: die Karte antwortete „?“. Das Senden ist abgebrochen.");
    // The quoted text is cut to 59 characters and an ellipsis: "ERR " makes 4 and 55 of the 70 x
    // follow. The answer's second line is not quoted.
    QTest::newRow("a long answer, its first line cut")
        << file << QByteArrayList { "\r\nERR " + QByteArray(70, 'x') + "\r\nmehr\r\n>" } << true << true << ">"
        << QByteArray("ERR") << QByteArray("A1\r")
        << QString::fromUtf8("Zeile 1: die Karte antwortete „ERR %1…“. Das Senden ist abgebrochen.")
               .arg(QString(55, QChar('x')));
    // No prompt: the answers of all lines came only after the last one went,
    // and the one that refused is not the last line's own.
    QTest::newRow("answers piled up after the last line")
        << file << QByteArrayList { "\r\n", "\r\n", "\r\nOK\r\nOK\r\nERR 7\r\n" } << false << false << ""
        << QByteArray("ERR") << QByteArray("A1\rB2\rC3\r")
        << QString::fromUtf8(
               "Zeile 3 oder eine frühere: die Karte antwortete „ERR 7“; die Antwort kam erst, als schon "
               "weitere Zeilen gesendet waren. Gesendet waren 9 von 9 Bytes. Das Senden ist abgebrochen.");
    // The error text stands behind 5000 other bytes and still has to be found, while the quoted
    // part stays limited to 59 characters.
    QTest::newRow("the error text past 4 KB of answer")
        << file << QByteArrayList { "\r\n" + QByteArray(5000, 'x') + "\r\nERR\r\n>" } << true << true << ">"
        << QByteArray("ERR") << QByteArray("A1\r")
        << QString::fromUtf8("Zeile 1: die Karte antwortete „%1…“. Das Senden ist abgebrochen.")
               .arg(QString(59, QChar('x')));
    // The refusal is compared as the single byte 0xA7 and turned into § only for the message.
    QTest::newRow("8-bit error text, bytes with bytes")
        << file << QByteArrayList { "\r\n\xa7 12\r\n>" } << true << true << ">" << QByteArray("\xa7")
        << QByteArray("A1\r") << QString::fromUtf8("Zeile 1: die Karte antwortete „§ 12“. Das Senden ist abgebrochen.");
    // The file's own text equals the error text once it is in upper case. Because the echo is
    // checked, those bytes are used up as echo and do not count as the answer.
    QTest::newRow("the error text in the echo is no answer")
        << QByteArray("err\n") << QByteArrayList { "\r\nOK\r\n>" } << true << true << ">" << QByteArray("ERR")
        << QByteArray("ERR\r") << QString();
    // The refusal is part of the prompt here. Searching the prompt along with the answer would
    // stop each upload after its first line.
    QTest::newRow("the prompt is no answer") << file << QByteArrayList { "\r\nOK\r\n=>" } << true << false << "=>"
                                             << QByteArray("=") << QByteArray("A1\rB2\rC3\r") << QString();
    // With no prompt to mark its end, the answer "OK" must still not be taken for the echo of the
    // next line's first byte.
    QTest::newRow("echo check without a prompt") << file << QByteArrayList { "\r\nOK\r\n" } << true << false << ""
                                                 << QByteArray("ERR") << QByteArray("A1\rB2\rC3\r") << QString();
    QTest::newRow("echo check without a prompt, each byte on its echo")
        << file << QByteArrayList { "\r\nOK\r\n" } << true << true << "" << QByteArray() << QByteArray("A1\rB2\rC3\r")
        << QString();
}

void TestUpload::answers()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, answers);
    QFETCH(bool, echo);
    QFETCH(bool, echoEach);
    QFETCH(QString, prompt);
    QFETCH(QByteArray, refusal);
    QFETCH(QByteArray, sent);
    QFETCH(QString, says);
    Settings s;
    // These two values carry the table. The echo takes 1 ms and the answer 30 ms, so each arrives
    // within its pause; a line pause under 30 ms would let the next line start before the refusal
    // is seen in the rows without a prompt.
    s.charGapMs = 2; // each echo before the next byte
    s.lineGapMs = 50; // the answer comes 30 ms after the line end
    s.checkEcho = echo;
    s.echoEach = echoEach;
    s.prompt = prompt.toStdString();
    s.refusal = refusal.toStdString();
    Run run(planOf(file.toStdString()), s);
    std::vector<std::string> back;
    for (const QByteArray &a : answers)
        back.push_back(a.toStdString());
    QCOMPARE(QByteArray::fromStdString(drive(run, monitor(back))), sent);
    if (says.isEmpty()) {
        QVERIFY2(!run.failed(), run.message().c_str());
        return;
    }
    QCOMPARE(QString::fromStdString(run.message()), says);
    QCOMPARE(run.startedLine().line, size_t(0)); // stopped before the next line's first byte
}

// Each byte only once the one before came back, the pause on top of that;
// an echo that does not come stops with line and character.
void TestUpload::echoEachByte()
{
    Settings s;
    s.echoEach = true;
    s.charGapMs = 3;
    Run run(planOf("abc\n"), s);
    QCOMPARE(run.next(0).step, Run::Step::Send);
    run.sent(0);
    Run::Next n = run.next(0.5);
    QCOMPARE(n.step, Run::Step::Wait);
    QVERIFY(n.onInput);
    run.received(reinterpret_cast<const uint8_t *>("A"), 1, 10);
    n = run.next(10);
    QCOMPARE(n.step, Run::Step::Wait);
    // The echo came at 10 and the pause is 3, so the next byte may go at 13, although the byte
    // before it went at 0.
    QCOMPARE(n.until, 13.0); // the pause counts from the echo
    QCOMPARE(run.next(13).step, Run::Step::Send);
    run.sent(13);
    QCOMPARE(run.next(4999).step, Run::Step::Wait);
    // The 5 s run from the byte's own send time of 13, so the limit falls at 5013.
    QCOMPARE(run.next(5013).step, Run::Step::Failed);
    QCOMPARE(QString::fromStdString(run.message()),
        QString::fromUtf8("Zeile 1, Zeichen 2: kein Echo innerhalb von 5 s. Eine Karte, die kein Echo sendet, braucht "
                          "„Auf das Echo jedes Zeichens warten“ aus. Das Senden ist abgebrochen. Die Karte hält die "
                          "angefangene Zeile 1 (2 von 3 Zeichen)."));
    // Without a pause the board's own pace is the upload's; a line pause
    // comes after the line end's echo, before the next line alone.
    s.charGapMs = 0;
    s.lineGapMs = 20;
    Run paced(planOf("ab\ncd\n"), s);
    std::vector<double> times;
    const std::string sent = drive(
        paced,
        [](uint8_t b, size_t) {
            return std::vector<Back> { { 2.5, std::string(1, char(b)) } };
        },
        &times);
    QCOMPARE(QByteArray::fromStdString(sent), QByteArray("AB\rCD\r"));
    // A goes at 0, B at 2.5 and the line end at 5, each on the echo of the one before. The line
    // end's echo comes at 7.5, and the line pause of 20 puts the next line at 27.5.
    QCOMPARE(times, (std::vector<double> { 0, 2.5, 5, 27.5, 30, 32.5 }));
    QVERIFY2(!paced.failed(), paced.message().c_str());
    QVERIFY2(
        QString::fromStdString(paced.message()).contains(QString::fromUtf8(" in 0,0 s.")), paced.message().c_str());
}

// A byte the line does not take is asked for again and not counted; after
// 10 s of nothing taken the upload stops at it.
void TestUpload::lineThatTakesNothing()
{
    Run run(planOf("ab\n"), Settings());
    run.sent(0);
    // After each refusal the run offers the same byte again, with no wait in between. The loop
    // stays below 10 s, so the run must not give up yet.
    for (double t = 1; t < 9000; t += 200) {
        const Run::Next n = run.next(t);
        QCOMPARE(n.step, Run::Step::Send);
        QCOMPARE(int(n.byte), int('B'));
        run.notTaken(t + 200);
    }
    QVERIFY(run.stalledMs(9200) > 8000);
    run.sent(9200); // taken at last: the count starts again
    // The stall is measured from the first refusal after a byte was taken. Since B went at 9200
    // nothing has been refused, so it is 0 and not 100.
    QCOMPARE(run.stalledMs(9300), 0.0);
    QCOMPARE(run.bytesSent(), size_t(2));
    // The first refusal of this round is at 9300, which makes 19300 exactly 10 s later. The last
    // try, at 19100, is still answered with a send.
    for (double t = 9300; t < 19300; t += 200) {
        QCOMPARE(run.next(t).step, Run::Step::Send);
        run.notTaken(t);
    }
    QCOMPARE(run.next(19300).step, Run::Step::Failed);
    QCOMPARE(run.bytesSent(), size_t(2));
    // Character 3 is the line end, which is offered but not taken. The board therefore holds both
    // characters of the line, 2 of 2, without its end.
    QCOMPARE(QString::fromStdString(run.message()),
        QString::fromUtf8(
            "Zeile 1, Zeichen 3: die Leitung nimmt seit 10 s nichts an. Gesendet waren 2 von 3 Bytes. Das "
            "Senden ist abgebrochen. Die Karte hält die angefangene Zeile 1 (2 von 2 Zeichen)."));
    // Over a network port the bytes went to the server, not onto a line.
    run.toServer();
    QCOMPARE(QString::fromStdString(run.sentWords()), QString::fromUtf8("An den Server übergeben waren 2 von 3 Bytes"));
}

// The prompt as the line carries it: 8-bit, after a last line without its
// end too.
void TestUpload::prompt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("prompt"); // the code page's bytes
    QTest::addColumn<QByteArray>("answer"); // after each line end
    QTest::addColumn<int>("bytes"); // sent, all when it completes
    QTest::addColumn<QString>("says");
    // The planner gives the last line its end, so 4 bytes go out for a file of 3, and the run
    // waits for the prompt after that line too.
    QTest::newRow("last line without its end")
        << QByteArray("a\nb") << QByteArray(">") << QByteArray("\r\n>") << 4
        << QString::fromUtf8("Gesendet: 2 Zeilen, 4 Bytes in 0,0 s. Geprüft: „>“ nach jeder Zeile.");
    QTest::newRow("8-bit prompt") << QByteArray("a\nb\n") << QByteArray("\xbb") << QByteArray("\r\n\xbb") << 4
                                  << QString::fromUtf8(
                                         "Gesendet: 2 Zeilen, 4 Bytes in 0,0 s. Geprüft: „»“ nach jeder Zeile.");
    // UTF-8 from the board is not the code page's "ä".
    QTest::newRow("8-bit prompt, answered in UTF-8")
        << QByteArray("a\nb\n") << QByteArray("\xe4") << QByteArray("\r\n\xc3\xa4") << 2
        << QString::fromUtf8("Zeile 1: „ä“ kam nicht innerhalb von 5 s nach dem Zeilenende.");
}

void TestUpload::prompt()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, prompt);
    QFETCH(QByteArray, answer);
    QFETCH(int, bytes);
    QFETCH(QString, says);
    Settings s;
    s.prompt = prompt.toStdString();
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
                // This holds after the last line as well: the run is not finished with its last
                // byte but only once that line's prompt has come.
                QCOMPARE(run.next(now + 1).step, Run::Step::Wait);
                QCOMPARE(run.lineReached(), seen.back()); // waiting for this line's prompt
                run.received(reinterpret_cast<const uint8_t *>(">"), 1, now + 2);
                QCOMPARE(run.lineReached(), seen.back());
            }
        }
        // Steps past the prompt stamped 2 ms after the line end, so the clock does not run
        // backwards for the run.
        now += 3;
    }
    QCOMPARE(seen, (std::vector<size_t> { 1, 1, 1, 2, 2, 2 }));
    QCOMPARE(run.lineReached(), size_t(2));
}

// A file over 16 MB is refused whole; one of 16 MB goes.
void TestUpload::tooLargeRefusedWhole()
{
    // The line end at index 1000 gives the file a complete first line, so the empty list of lines
    // below shows that nothing of an oversized file is kept.
    std::string big(kMaxFileBytes + 1, 'a');
    big[1000] = '\n';
    // Raw mode keeps the sizes equal. As text, the unfinished last line would get an end added,
    // and the bytes planned would exceed the size of the file.
    const Plan over = planOf(big, true);
    QCOMPARE(QString::fromStdString(over.error), QString::fromUtf8("Die Datei ist größer als 16 MB."));
    QVERIFY(over.lines.empty());
    QCOMPARE(over.bytes, size_t(0));
    // One byte less puts the file exactly on the limit, which is still accepted.
    big.pop_back();
    const Plan whole = planOf(big, true);
    QVERIFY2(whole.error.empty(), whole.error.c_str());
    QCOMPARE(whole.bytes, kMaxFileBytes);
}

// The runs get their time as a number and need neither timers nor an event loop, so no application
// object is created.
QTEST_APPLESS_MAIN(TestUpload)
#include "test_upload.moc"
