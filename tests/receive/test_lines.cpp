// The line operations every view gives, the same for all of them, and where a
// wrapping view breaks a line into rows.
#include "receive/DecimalLines.h"
#include "receive/LineStore.h"
#include "receive/RowLayout.h"
#include "views/CompactMemo.h"
#include "views/DecimalMemo.h"
#include "window/MemoLines.h"

#include <QPlainTextEdit>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>

namespace {

// One view, seen through the line operations, its text made from bytes.
struct Subject {
    QString name;
    std::function<std::string(int)> read;
    std::function<void(int, const std::string &)> replace;
    std::function<void()> append;
    std::function<void(const std::string &)> setAll;
    std::function<int()> count;
};

template <typename Text, typename Arg, typename Make, typename Back>
Subject through(const QString &name, kivo::Lines<Text, Arg> &lines, Make make, Back back)
{
    return Subject { name, [&lines, back](int i) { return back(lines.line(i)); },
        [&lines, make](int i, const std::string &s) { lines.replaceLine(i, make(s)); },
        [&lines] { lines.appendLine(); }, [&lines, make](const std::string &s) { lines.setAll(make(s)); },
        [&lines] { return lines.lineCount(); } };
}

QString qt(const std::string &s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

std::string bytes(const QString &s)
{
    return s.toLatin1().toStdString();
}

std::string same(std::string_view s)
{
    return std::string(s);
}

// Every code 10 pixels wide but CR (drawn as nothing) and the control code
// 27 (a framed name, 25 pixels), in 1/256 pixel; a row of ten characters.
constexpr uint32_t kChar = 10 * 256;
constexpr uint32_t kRow = 10 * kChar;

kivo::RowLayout tenPixels()
{
    std::array<uint32_t, 256> w {};
    w.fill(kChar);
    w[13] = 0;
    w[27] = 25 * 256;
    kivo::RowLayout layout;
    layout.setAdvances(w);
    return layout;
}

} // namespace

class TestLines : public QObject {
    Q_OBJECT
private slots:
    void sameRuleEveryView();
    void rowBreaks_data();
    void rowBreaks();
    void dropFront_data();
    void dropFront();
};

void TestLines::sameRuleEveryView()
{
    kivo::LineStore store;
    kivo::DecimalLines decimal;
    CompactMemo text;
    DecimalMemo bin;
    QPlainTextEdit entry;
    kivo::MemoLines memo(&entry);
    const std::vector<Subject> all { through("LineStore", store, same, same),
        through("DecimalLines", decimal, same, same), through("CompactMemo", text, qt, bytes),
        through("DecimalMemo", bin, qt, bytes), through("MemoLines", memo, qt, bytes) };
    for (const Subject &v : all) {
        const QByteArray who = v.name.toLatin1();
        // An empty view has one empty line 0, which can be replaced.
        QVERIFY2(v.count() == 1, who.constData());
        QVERIFY2(v.read(0).empty() && v.read(1).empty() && v.read(-1).empty(), who.constData());
        v.replace(0, "ab");
        QVERIFY2(v.read(0) == "ab", who.constData());
        // A new empty line at the end; only what comes before a zero is written.
        v.append();
        QVERIFY2(v.count() == 2 && v.read(1).empty(), who.constData());
        v.replace(1, std::string("cd\0ef", 5));
        QVERIFY2(v.read(1) == "cd", who.constData());
        // A missing line reads empty and is not written.
        v.replace(2, "x");
        v.replace(-1, "x");
        QVERIFY2(v.count() == 2 && v.read(0) == "ab" && v.read(1) == "cd" && v.read(2).empty(), who.constData());
        // A read gives at most 4096 characters.
        v.replace(0, std::string(5000, 'z'));
        QVERIFY2(v.read(0) == std::string(4096, 'z'), who.constData());
        QVERIFY2(v.read(1) == "cd", who.constData());
        v.setAll("a\nb\nc");
        QVERIFY2(v.count() == 3 && v.read(0) == "a" && v.read(2) == "c", who.constData());
        v.setAll("");
        QVERIFY2(v.count() == 1 && v.read(0).empty(), who.constData());
    }
}

void TestLines::rowBreaks_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<uint>("room");
    QTest::addColumn<std::vector<size_t>>("starts");
    const uint row = kRow;
    QTest::newRow("empty") << QByteArray() << row << std::vector<size_t> { 0 };
    QTest::newRow("as wide as the row") << QByteArray(10, 'a') << row << std::vector<size_t> { 0 };
    QTest::newRow("one character over") << QByteArray(11, 'a') << row << std::vector<size_t> { 0, 10 };
    QTest::newRow("a word that does not fit goes down whole")
        << QByteArray("aaaa bbbbbb") << row << std::vector<size_t> { 0, 5 };
    QTest::newRow("after the last blank that fits")
        << QByteArray("aa bb cc dddd") << row << std::vector<size_t> { 0, 9 };
    QTest::newRow("blanks hang past the edge") << QByteArray("aaaaaaaaaa   b") << row << std::vector<size_t> { 0, 13 };
    QTest::newRow("a word longer than a row breaks where the row is full")
        << QByteArray("ab cdefghijklmnop") << row << std::vector<size_t> { 0, 3, 13 };
    QTest::newRow("a CR takes no room") << QByteArray("aaaaaaaaaa\r") << row << std::vector<size_t> { 0 };
    QTest::newRow("a control code by its own width")
        << QByteArray("aaaaaaaa\x1b") << row << std::vector<size_t> { 0, 8 };
    QTest::newRow("a row narrower than a character holds one")
        << QByteArray("abc") << uint(kChar / 2) << std::vector<size_t> { 0, 1, 2 };
    // Lines short enough to fit even at the widest code, and the first that is not.
    QTest::newRow("four of the widest fill the row") << QByteArray(4, '\x1b') << row << std::vector<size_t> { 0 };
    QTest::newRow("five of the widest") << QByteArray(5, '\x1b') << row << std::vector<size_t> { 0, 4 };
    QTest::newRow("a row a 1/256 pixel short") << QByteArray(10, 'a') << uint(kRow - 1) << std::vector<size_t> { 0, 9 };
}

void TestLines::rowBreaks()
{
    QFETCH(QByteArray, line);
    QFETCH(uint, room);
    QFETCH(std::vector<size_t>, starts);
    const kivo::RowLayout layout = tenPixels();
    const std::string_view s(line.constData(), static_cast<size_t>(line.size()));
    QCOMPARE(layout.breaks(s, room), starts);
    QCOMPARE(layout.rows(s, room), static_cast<int>(starts.size()));
}

void TestLines::dropFront_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<quint64>("farFrom");
    // Within the first block of the index, at its end, just past it, and
    // across several blocks, on and off their edges; with the received
    // offsets held as usual, and with most of them held as too far from
    // their block's first line (as a line of gigabytes of left-out bytes is).
    for (const int n : { 1, 5, 63, 64, 65, 127, 128, 129, 200, 299 }) {
        QTest::newRow(qPrintable(QString::number(n))) << n << quint64(UINT32_MAX);
        QTest::newRow(qPrintable(QString("%1, far").arg(n))) << n << quint64(40);
    }
}

// The lines after a drop are the ones that were there, each where it was
// less what went, however many go.
void TestLines::dropFront()
{
    QFETCH(int, n);
    QFETCH(quint64, farFrom);
    kivo::LineStore store(farFrom);
    int current = 0;
    std::string all;
    for (int i = 0; i < 300; ++i) {
        // Short lines, empty ones, a LF and a zero left out, one past the width.
        all += std::string(size_t(i * 7 % 23), char('a' + i % 26)) + (i % 5 == 0 ? "\n\r" : "\r\n");
        if (i % 11 == 0)
            all += std::string(70, 'w') + std::string(1, '\0') + "\r";
    }
    store.receive(current, reinterpret_cast<const uint8_t *>(all.data()), all.size());
    store.replaceLine(n + 3, "eigene Zeile"); // a line with text of its own keeps it
    const int count = store.lineCount();
    std::vector<std::string> lines;
    std::vector<uint64_t> from;
    for (int i = 0; i < count; ++i) {
        lines.emplace_back(store.lineView(i));
        from.push_back(store.receivedFrom(i));
    }
    const size_t gone = store.lineStart(n);
    QCOMPARE(store.dropFront(n), gone);
    QCOMPARE(store.lineCount(), count - n);
    size_t at = 0;
    std::string text;
    for (int i = 0; i < store.lineCount(); ++i) {
        const auto k = static_cast<size_t>(i) + static_cast<size_t>(n);
        QCOMPARE(std::string(store.lineView(i)), lines[k]);
        QCOMPARE(store.lineStart(i), at);
        QCOMPARE(store.lineOf(at), i);
        QCOMPARE(store.receivedFrom(i), from[k]);
        at += lines[k].size() + 1;
        text += lines[k] + (i + 1 < store.lineCount() ? "\n" : "");
    }
    QCOMPARE(store.size(), text.size());
    QCOMPARE(store.text(), text);
    // Which line a received byte belongs to: the last one starting at or before it.
    for (uint64_t pos = from[size_t(n)]; pos <= from.back() + 2; ++pos) {
        const auto after = std::upper_bound(from.begin() + n, from.end(), pos);
        QCOMPARE(store.lineOfReceived(pos), int(after - from.begin()) - 1 - n);
    }
    // What comes next goes on the last line, as before the drop.
    const std::string more = "weiter\r";
    store.receive(current, reinterpret_cast<const uint8_t *>(more.data()), more.size());
    QCOMPARE(std::string(store.lineView(store.lineCount() - 2)), lines.back() + more);
}

QTEST_MAIN(TestLines)
#include "test_lines.moc"
