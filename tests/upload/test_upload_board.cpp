// Files sent from the real window through the real library to a slow board,
// a monitor that echoes and answers, or a far end that reads slowly, played
// on a pseudo-terminal.
#include "sessionlog/SessionLogUi.h"
#include "support/HexFiles.h"
#include "support/MonitorBoard.h"
#include "support/PtyPair.h"
#include "support/SlowBoard.h"
#include "support/WindowOnPort.h"
#include "upload/UploadSender.h"
#include "window/KIVO_trm5.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

struct Choice {
    int charGap = 0;
    int lineGap = 0;
    QString prompt;
    bool echo = false;
    bool raw = false;
    bool echoEach = false;
    QString refusal;
};

// The gaps between the bytes at the board: within a line, and from a line
// end to the next line's first byte.
struct Gaps {
    std::vector<double> inLine;
    std::vector<double> afterLineEnd;
};

Gaps gapsOf(const std::string &bytes, const std::vector<double> &at)
{
    Gaps g;
    for (size_t i = 1; i < bytes.size() && i < at.size(); ++i)
        (bytes[i - 1] == '\r' ? g.afterLineEnd : g.inLine).push_back(at[i] - at[i - 1]);
    return g;
}

// Whether gaps keep a pause, judged from all of them: the pseudo-terminal
// may hold a byte back and hand it on with the next (SlowBoard.h), which
// makes one gap long and the next short, but it does not make most of them
// short (under load about one in three hundred was under half the
// pause). A sender that leaves the pause out has nearly all of them near 0.
// Empty when they keep it, else what they are.
QString pacingFault(std::vector<double> gaps, double pause)
{
    if (gaps.empty())
        return QStringLiteral("no gaps");
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps[gaps.size() / 2];
    const auto short_ = std::lower_bound(gaps.begin(), gaps.end(), pause / 2) - gaps.begin();
    if (median >= 0.9 * pause && double(short_) <= 0.1 * double(gaps.size()))
        return QString();
    return QStringLiteral("%1 gaps for %2 ms: median %3 ms, %4 under half of it, shortest %5 ms")
        .arg(gaps.size())
        .arg(pause)
        .arg(median, 0, 'f', 2)
        .arg(short_)
        .arg(gaps.front(), 0, 'f', 2);
}

// The file's lines as the upload sends them, each ended by CR.
std::vector<std::string> sentLines(const std::string &file)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t end; (end = file.find_first_of("\r\n", from)) != std::string::npos;) {
        lines.push_back(file.substr(from, end - from) + '\r');
        from = file.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    }
    return lines;
}

QMessageBox *box(const QString &name)
{
    for (QWidget *t : QApplication::topLevelWidgets())
        for (auto *b : t->findChildren<QMessageBox *>(name))
            if (b->isVisible())
                return b;
    return nullptr;
}

} // namespace

class TestUploadBoard : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void hexArrivesCompleteAndInOrder_data();
    void hexArrivesCompleteAndInOrder();
    void unpacedEchoStopsAtTheGarbledLine();
    void badChecksumSendsNothing();
    void cancelStopsTheBytes();
    void refusedLineStopsThere_data();
    void refusedLineStopsThere();
    void refusalWithoutAPromptIsNeverLoaded_data();
    void refusalWithoutAPromptIsNeverLoaded();
    void firstUploadPacedByTheEcho();
    void startingValuesAloneStopAtABusyBoard();
    void echoCheckWithoutAPrompt();
    void slowReaderGetsEveryByte();
    void stoppedReaderStopsHonestly();
    void lostPortStopsWithTheLine();
    void lostPortLeavesTheLineUnended();
    void sessionLogHoldsTheUpload();
    void sessionLogInTheOrderOfTheLine();
    void menuItemBelowQtsOwn();
    void dropOpensTheDialog();

private:
    QString writeFile(const QString &name, const std::string &content)
    {
        QString path = dir->filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content.data(), qint64(content.size())) != qint64(content.size()))
            return QString();
        return path;
    }
    // What reached the far end while `more` says so, for up to `ms`, while
    // the window goes on working.
    QByteArray farEnd(int ms, const std::function<bool(const QByteArray &)> &more)
    {
        QByteArray out;
        QDeadlineTimer until(ms);
        while (more(out) && !until.hasExpired()) {
            char buf[512];
            const ssize_t n = ::read(pty->master(), buf, sizeof buf);
            if (n > 0)
                out.append(buf, n);
            else
                QTest::qWait(1);
        }
        return out;
    }
    QByteArray farEnd(qsizetype atLeast, int ms)
    {
        return farEnd(ms, [atLeast](const QByteArray &b) { return b.size() < atLeast; });
    }
    // Everything at the far end up to a key typed now, which goes out after
    // whatever went before it; without that key.
    QByteArray farEndUpToAKey()
    {
        QTest::keyClicks(w->MemoTextOut, "k");
        QByteArray got = farEnd(2000, [](const QByteArray &b) { return !b.endsWith('K'); });
        if (!got.endsWith('K'))
            return got + "(no K)";
        got.chop(1);
        return got;
    }
    // Runs the window's event loop as the program does, until `until` holds
    // or `ms` ran out. QTRY's waits sleep 10 ms between rounds of events,
    // which would stretch every pause of an upload to that.
    static bool runUntil(const std::function<bool()> &until, int ms)
    {
        QEventLoop loop;
        QTimer look;
        look.setInterval(5);
        connect(&look, &QTimer::timeout, &loop, [&] {
            if (until())
                loop.quit();
        });
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        look.start();
        if (!until())
            loop.exec();
        return until();
    }
    // Fills the dialog as a person would and presses "Senden".
    // The dialog for path as it opens, once shown; null if it does not show.
    kivo::UploadDialog *shownDialog(const QString &path)
    {
        w->upload()->openDialog(path);
        kivo::UploadDialog *d = w->upload()->dialog();
        return d && QTest::qWaitFor([d] { return d->isVisible(); }) ? d : nullptr;
    }
    void send(const QString &path, const Choice &c)
    {
        kivo::UploadDialog *d = shownDialog(path);
        QVERIFY(d);
        d->charGap->setValue(c.charGap);
        d->lineGap->setValue(c.lineGap);
        d->prompt->setText(c.prompt);
        d->echo->setChecked(c.echo);
        d->raw->setChecked(c.raw);
        d->echoEach->setChecked(c.echoEach);
        d->refusal->setText(c.refusal);
        QTest::mouseClick(d->send, Qt::LeftButton);
        // The file is read off the window's thread: the upload starts, or
        // is refused, once it is in.
        QTRY_VERIFY(!w->upload()->dialog() || !w->upload()->dialog()->isVisible() || box("uploadRefused"));
    }
    TForm1 *w = nullptr;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestUploadBoard::init()
{
    dir = std::make_unique<QTemporaryDir>();
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->ok());
    openWindowOn(w, pty->slave());
}

void TestUploadBoard::cleanup()
{
    closeWindow(w);
    pty.reset();
}

// The same board, its busy time after each line end waited out in two ways:
// the prompt it sends at the end of it, which the next line cannot come
// before, however loaded the machine; or a line pause 20 ms longer than it,
// where a line end may be held back by that and the 32 ms of bytes the
// board's buffer takes before anything is lost.
void TestUploadBoard::hexArrivesCompleteAndInOrder_data()
{
    QTest::addColumn<int>("lineGap");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("prompt") << 0 << ">";
    QTest::newRow("line pause") << 80 << "";
}

void TestUploadBoard::hexArrivesCompleteAndInOrder()
{
    QFETCH(int, lineGap);
    QFETCH(QString, prompt);
    constexpr int charGap = 4;
    const SlowBoard::Options o; // 2 ms a byte, 8 bytes held, 60 ms after each CR
    const std::string file = hexfiles::intelHex(10, 4);
    const std::vector<std::string> lines = sentLines(file);
    std::string expected;
    for (const std::string &l : lines)
        expected += l;

    SlowBoard board(pty->master(), o);
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    send(writeFile("program.hex", file), { charGap, lineGap, prompt, false, false, false, QString() });
    QVERIFY(w->upload()->busy());
    QVERIFY(w->upload()->sender()->progress()->isVisible());
    QVERIFY(w->upload()->sender()->progress()->windowModality() == Qt::WindowModal);
    // A lost byte ends the wait at once; the upload's own time is each
    // line's pauses and the board's busy time, here given twice over.
    const int work = int(expected.size()) * charGap + int(lines.size()) * std::max(lineGap, int(o.busyMs));
    QVERIFY(runUntil([&] { return done.size() == 1 || board.firstLostLine() != 0; }, 2 * work + 1000));
    QVERIFY2(board.firstLostLine() == 0, board.firstLoss().c_str());
    QTRY_VERIFY(box("uploadResult"));
    box("uploadResult")->close();
    const QString says = done.at(0).at(0).toString();
    QVERIFY2(done.at(0).at(1).toBool(), qPrintable(says));
    QVERIFY2(says.startsWith(QString::fromUtf8("Gesendet: %1 Zeilen, ").arg(lines.size())), qPrintable(says));

    // The board answered the last line too: it took everything, in order.
    QTRY_COMPARE(board.prompts().size(), lines.size());
    QVERIFY2(board.firstLostLine() == 0, board.firstLoss().c_str());
    QCOMPARE(QByteArray::fromStdString(board.taken()), QByteArray::fromStdString(expected));
    const std::string arrived = board.arrived();
    const std::vector<double> at = board.arrivals();
    QCOMPARE(QByteArray::fromStdString(arrived), QByteArray::fromStdString(expected));

    // Its pauses, as the board saw them.
    const Gaps gaps = gapsOf(arrived, at);
    QString fault = pacingFault(gaps.inLine, charGap);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    fault = pacingFault(gaps.afterLineEnd, std::max(charGap, lineGap));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    if (!prompt.isEmpty()) {
        // Each line after the prompt that ended the one before.
        const std::vector<double> prompts = board.prompts();
        size_t first = 0;
        for (size_t l = 1; l < lines.size(); ++l) {
            first += lines[l - 1].size();
            QVERIFY2(at[first] > prompts[l - 1],
                qPrintable(QStringLiteral("line %1 came %2 ms before the prompt")
                               .arg(l + 1)
                               .arg(prompts[l - 1] - at[first], 0, 'f', 2)));
        }
    }

    // The board's echo and its prompts reached the receive view as they came.
    QTRY_COMPARE(w->MemoTextIn->line(int(lines.size())), QString(">"));
    for (size_t l = 0; l < lines.size(); ++l)
        QCOMPARE(w->MemoTextIn->line(int(l)), QString::fromStdString((l ? ">" : "") + lines[l]));
}

// Sent without pauses, the first line overruns the board's buffer; its CR
// stays and comes back in the place of a byte lost before it. The board
// sends no prompt, which would come back where the next line's echo is due.
void TestUploadBoard::unpacedEchoStopsAtTheGarbledLine()
{
    const std::string file = hexfiles::intelHex(20, 4, "\n");
    const std::vector<std::string> lines = sentLines(file);
    SlowBoard::Options echoOnly;
    echoOnly.prompt.clear();
    SlowBoard board(pty->master(), echoOnly);
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    send(writeFile("program.hex", file), { 0, 0, QString(), true, false, false, QString() });
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 2000);
    QVERIFY(!done.at(0).at(1).toBool());
    QVERIFY(box("uploadResult"));
    const QString says = done.at(0).at(0).toString();
    const int line = board.firstLostLine();
    QVERIFY2(line > 0, qPrintable(says));
    const QRegularExpressionMatch m
        = QRegularExpression(QString::fromUtf8("^Zeile (\\d+), Zeichen (\\d+): gesendet .*, zurück kam ")).match(says);
    QVERIFY2(m.hasMatch(), qPrintable(says));
    QCOMPARE(m.captured(1).toInt(), line);
    // Where the echo first differs: at the lost byte, or later where the
    // byte in its place happens to be the same.
    const int column = m.captured(2).toInt();
    QVERIFY2(column >= board.firstLostColumn() && column <= int(lines[size_t(line) - 1].size()),
        qPrintable(says + QStringLiteral("; ") + QString::fromStdString(board.firstLoss())));
    // Nothing of the lines after it went out: a key typed now is the next
    // byte at the board.
    QTest::keyClicks(w->MemoTextOut, "k");
    QTRY_VERIFY(!board.arrived().empty() && board.arrived().back() == 'K');
    std::string arrived = board.arrived();
    arrived.pop_back();
    std::string upTo;
    for (int l = 0; l < line; ++l)
        upTo += lines[size_t(l)];
    const size_t lostAt = upTo.size() - lines[size_t(line) - 1].size() + size_t(board.firstLostColumn());
    QVERIFY2(upTo.compare(0, arrived.size(), arrived) == 0 && arrived.size() >= lostAt, arrived.c_str());
}

void TestUploadBoard::badChecksumSendsNothing()
{
    std::string file = hexfiles::intelHex(10, 16);
    const size_t line5 = [&] {
        size_t at = 0;
        for (int i = 0; i < 5; ++i)
            at = file.find("\r\n", at) + 2;
        return at - 3; // the last checksum digit of line 5
    }();
    file[line5] = file[line5] == '0' ? '1' : '0';
    const QString path = writeFile("bad.hex", file);
    send(path, {});
    QTRY_VERIFY(box("uploadRefused"));
    QVERIFY2(box("uploadRefused")->text().startsWith(QString::fromUtf8("Zeile 5: Prüfsumme falsch")),
        qPrintable(box("uploadRefused")->text()));
    QVERIFY(w->upload()->dialog()->isVisible()); // still there, to choose another file
    QVERIFY(w->upload()->dialog()->about->text().contains(QStringLiteral("Zeile 5")));
    QVERIFY(!w->upload()->busy());
    QCOMPARE(farEndUpToAKey(), QByteArray());
    // Nor an empty or a missing one.
    box("uploadRefused")->close();
    w->upload()->dialog()->file->setText(writeFile("empty.txt", ""));
    QTest::mouseClick(w->upload()->dialog()->send, Qt::LeftButton);
    QTRY_VERIFY(box("uploadRefused"));
    QVERIFY(box("uploadRefused")->text().startsWith(QString::fromUtf8("Die Datei ist leer.")));
    box("uploadRefused")->close();
    w->upload()->dialog()->file->setText(dir->filePath("none.hex"));
    QTest::mouseClick(w->upload()->dialog()->send, Qt::LeftButton);
    QTRY_VERIFY(box("uploadRefused"));
    QVERIFY(box("uploadRefused")->text().contains(QString::fromUtf8("gibt es nicht")));
    QVERIFY(!w->upload()->busy());
    QCOMPARE(farEndUpToAKey(), QByteArray());
}

void TestUploadBoard::cancelStopsTheBytes()
{
    const QString path = writeFile("long.txt", std::string(400, 'a') + "\n");
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    send(path, { 5, 0, QString(), false, false, false, QString() });
    QByteArray got = farEnd(40, 2000);
    QVERIFY2(got.size() >= 40, qPrintable(QString::number(got.size())));
    // Keys typed meanwhile are not sent.
    QTest::keyClicks(w->MemoTextOut, "zz");
    QProgressDialog *progress = w->upload()->sender()->progress();
    auto *cancel = progress->findChild<QPushButton *>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QString("Abbrechen"));
    QVERIFY(cancel->isVisible());
    // A person typing on into the dialog that came up: Space and Return
    // press nothing, the upload goes on.
    QVERIFY(QTest::qWaitForWindowActive(progress));
    for (const Qt::Key k : { Qt::Key_Space, Qt::Key_Return }) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, k);
    }
    const qsizetype before = got.size();
    got += farEnd(5, 2000);
    QVERIFY2(got.size() >= before + 5 && done.isEmpty(), qPrintable(QString::number(got.size())));
    // Escape cancels, as in any dialog.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 1000);
    // Afterwards the keys go out again, after the upload's last byte.
    got += farEndUpToAKey();
    QVERIFY2(got.size() < 400, qPrintable(QString::number(got.size())));
    QCOMPARE(got, QByteArray(got.size(), 'A'));
    QVERIFY(!done.at(0).at(1).toBool());
    QCOMPARE(done.at(0).at(0).toString(),
        QString::fromUtf8("Abgebrochen in Zeile 1 nach %1 von 401 Bytes. Die Karte hält die angefangene Zeile 1 (%1 "
                          "von 400 Zeichen).")
            .arg(got.size()));
    // "Zeile abschließen" ends it with one CR, and nothing else.
    QMessageBox *result = box("uploadResult");
    QVERIFY(result);
    auto *end = result->findChild<QPushButton *>(QStringLiteral("finishLine"));
    QVERIFY(end);
    QCOMPARE(end->text(), QString::fromUtf8("Zeile &abschließen"));
    QTest::mouseClick(end, Qt::LeftButton);
    QCOMPARE(farEndUpToAKey(), QByteArray("\r"));
}

// A line the monitor answers "ERR" stops the upload there, named with the
// answer; nothing of the next line goes out.
void TestUploadBoard::refusedLineStopsThere_data()
{
    QTest::addColumn<int>("charGap");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<bool>("echoEach");
    QTest::newRow("each byte on its echo") << 0 << true << true;
    // The others paced well past the board's work on each byte.
    QTest::newRow("the echo compared by line") << 20 << true << false;
    QTest::newRow("no echo looked at") << 20 << false << false;
}

void TestUploadBoard::refusedLineStopsThere()
{
    QFETCH(int, charGap);
    QFETCH(bool, echo);
    QFETCH(bool, echoEach);
    const std::vector<std::string> lines = sentLines(hexfiles::intelHex(6, 2, "\n"));
    MonitorBoard::Options o;
    o.refuse = { 3 };
    MonitorBoard board(pty->master(), o);
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    send(writeFile("program.hex", hexfiles::intelHex(6, 2, "\n")), { charGap, 0, ">", echo, false, echoEach, "ERR" });
    QVERIFY(runUntil([&] { return done.size() == 1; }, 20000));
    QVERIFY(!done.at(0).at(1).toBool());
    QTRY_VERIFY(box("uploadResult"));
    const bool started = box("uploadResult")->findChild<QPushButton *>(QStringLiteral("finishLine")) != nullptr;
    // A key typed now is the next byte the board takes.
    QTest::keyClicks(w->MemoTextOut, "k");
    QTRY_VERIFY(!board.taken().empty() && board.taken().back() == 'K');
    const std::string taken = board.taken();
    const QString message = done.at(0).at(0).toString();
    if (echoEach || board.lost() == 0) {
        QVERIFY(!started);
        QCOMPARE(message, QString::fromUtf8("Zeile 3: die Karte antwortete „ERR“. Das Senden ist abgebrochen."));
        QCOMPARE(QByteArray::fromStdString(taken), QByteArray::fromStdString(lines[0] + lines[1] + lines[2] + "K"));
        QCOMPARE(board.lost(), size_t(0));
        return;
    }
    // Paced by time, a loaded machine may make the board lose a byte, and
    // the line is refused (or its echo differs) sooner: the upload stops
    // there, and nothing of the next line goes out.
    QVERIFY2(QRegularExpression(QStringLiteral("^Zeile [123]\\b")).match(message).hasMatch(), qPrintable(message));
    QVERIFY(std::count(taken.begin(), taken.end(), '\r') <= 3);
}

// Without a prompt to wait for, a refusal is still never reported as a
// load: one in the line pause holds the next line, the last line's is
// waited for, and one that comes only once the next lines are on their way
// stops the upload all the same.
void TestUploadBoard::refusalWithoutAPromptIsNeverLoaded_data()
{
    QTest::addColumn<int>("lineGap");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<bool>("echoEach");
    QTest::addColumn<int>("refused");
    QTest::addColumn<QString>("says");
    const char *third = "Zeile 3: die Karte antwortete „ERR“. Das Senden ist abgebrochen.";
    const char *last = "Zeile 7: die Karte antwortete „ERR“. Das Senden ist abgebrochen."; // the end record
    QTest::newRow("in the line pause") << 150 << false << false << 3 << third;
    QTest::newRow("in the line pause, the echo compared") << 150 << true << false << 3 << third;
    QTest::newRow("the last line") << 150 << false << false << 7 << last;
    QTest::newRow("the last line, each byte on its echo") << 150 << true << true << 7 << last;
    // No pause: the board, busy after each line end, loses what comes then
    // and refuses those lines too; which answer is first seen may vary.
    QTest::newRow("after the next lines went")
        << 0 << false << false << 2
        << "^Zeile [1-7] oder eine frühere: die Karte antwortete „ERR“; die Antwort kam erst, als schon "
           "weitere Zeilen gesendet waren\\. Gesendet waren \\d+ von 108 Bytes\\. Das Senden ist abgebrochen\\.";
}

void TestUploadBoard::refusalWithoutAPromptIsNeverLoaded()
{
    QFETCH(int, lineGap);
    QFETCH(bool, echo);
    QFETCH(bool, echoEach);
    QFETCH(int, refused);
    QFETCH(QString, says);
    const std::string file = hexfiles::intelHex(6, 2, "\n");
    const std::vector<std::string> lines = sentLines(file);
    MonitorBoard::Options o;
    o.prompt.clear();
    o.refuse = { refused };
    MonitorBoard board(pty->master(), o);
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    // Paced well past the board's work on each byte.
    send(writeFile("program.hex", file), { 20, lineGap, QString(), echo, false, echoEach, "ERR" });
    QVERIFY(runUntil([&] { return done.size() == 1; }, 30000));
    const QString message = done.at(0).at(0).toString();
    QVERIFY2(!done.at(0).at(1).toBool(), qPrintable(message));
    if (lineGap == 0) {
        QVERIFY2(QRegularExpression(says).match(message).hasMatch(), qPrintable(message));
        return;
    }
    QCOMPARE(message, says);
    // Nothing of the line after the refused one went out.
    QTest::keyClicks(w->MemoTextOut, "k");
    QTRY_VERIFY(!board.taken().empty() && board.taken().back() == 'K');
    std::string expected;
    for (int i = 0; i < refused; ++i)
        expected += lines[size_t(i)];
    QCOMPARE(QByteArray::fromStdString(board.taken()), QByteArray::fromStdString(expected + "K"));
}

// The dialog as a first upload opens it, with the prompt and the error text
// filled in: each byte on its echo, no pause, and a few hundred records
// arrive complete at the board's own pace.
void TestUploadBoard::firstUploadPacedByTheEcho()
{
    const std::string file = hexfiles::intelHex(200, 1, "\n");
    const std::vector<std::string> lines = sentLines(file);
    std::string expected;
    for (const std::string &l : lines)
        expected += l;
    MonitorBoard board(pty->master(), {});
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    kivo::UploadDialog *d = shownDialog(writeFile("program.hex", file));
    QVERIFY(d);
    QVERIFY(d->echo->isChecked());
    QVERIFY(d->echoEach->isChecked());
    QCOMPARE(d->charGap->value(), 0);
    QCOMPARE(d->lineGap->value(), 0);
    d->prompt->setText(">");
    d->refusal->setText("ERR");
    QTest::mouseClick(d->send, Qt::LeftButton);
    QVERIFY(runUntil([&] { return done.size() == 1; }, 120000));
    const QString says = done.at(0).at(0).toString();
    QVERIFY2(done.at(0).at(1).toBool(), qPrintable(says));
    QVERIFY2(
        says.startsWith(QString::fromUtf8("Gesendet: %1 Zeilen, %2 Bytes in ").arg(lines.size()).arg(expected.size())),
        qPrintable(says));
    QVERIFY2(
        says.endsWith(QString::fromUtf8("Geprüft: Echo gleich, „>“ nach jeder Zeile und keine Antwort mit „ERR“.")),
        qPrintable(says));
    QTRY_VERIFY(box("uploadResult"));
    QCOMPARE(box("uploadResult")->icon(), QMessageBox::Information);
    QCOMPARE(board.lost(), size_t(0));
    QCOMPARE(QByteArray::fromStdString(board.taken()), QByteArray::fromStdString(expected));
    QCOMPARE(board.answered(), int(lines.size()));
}

// The starting values alone, with the prompt left empty, to a monitor that
// works after each line end: the next line's first byte goes while it
// works and is lost. The upload stops there, says why and what the board
// holds, and never calls the load complete. A window held up past the
// monitor's work sends a line in time, so the stop may come a line later.
void TestUploadBoard::startingValuesAloneStopAtABusyBoard()
{
    const std::string file = hexfiles::intelHex(20, 1, "\n");
    const std::vector<std::string> lines = sentLines(file);
    MonitorBoard board(pty->master(), {});
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    kivo::UploadDialog *d = shownDialog(writeFile("program.hex", file));
    QVERIFY(d);
    QVERIFY(d->prompt->text().isEmpty());
    QTest::mouseClick(d->send, Qt::LeftButton);
    QVERIFY(runUntil([&] { return done.size() == 1; }, 30000));
    const QString says = done.at(0).at(0).toString();
    QVERIFY2(!done.at(0).at(1).toBool(), qPrintable(says));
    QVERIFY2(!says.contains(QStringLiteral("Gesendet:")), qPrintable(says));
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("^Zeile (\\d+), Zeichen 1: gesendet ")).match(says);
    QVERIFY2(m.hasMatch(), qPrintable(says));
    const int line = m.captured(1).toInt();
    QVERIFY2(line >= 2, qPrintable(says));
    QVERIFY2(says.contains(QStringLiteral("War es noch die Antwort auf Zeile %1?").arg(line - 1)), qPrintable(says));
    QVERIFY2(
        says.contains(QStringLiteral("Die Karte hält die angefangene Zeile %1 (1 von ").arg(line)), qPrintable(says));
    QTRY_VERIFY(box("uploadResult"));
    QVERIFY(box("uploadResult")->icon() != QMessageBox::Information);
    // The lines before went whole; of the stopped one only the byte the board lost.
    std::string before;
    for (int l = 0; l + 1 < line; ++l)
        before += lines[size_t(l)];
    QCOMPARE(QByteArray::fromStdString(board.taken()), QByteArray::fromStdString(before));
    QCOMPARE(board.lost(), size_t(1));
}

// "Echo prüfen" without a prompt: what follows a line's echoed end is its
// answer, not a wrong echo of the next line; the line pause waits out the
// monitor's 30 ms many times over.
void TestUploadBoard::echoCheckWithoutAPrompt()
{
    const std::string file = hexfiles::intelHex(8, 2, "\n");
    std::string expected;
    for (const std::string &l : sentLines(file))
        expected += l;
    MonitorBoard::Options o;
    o.prompt.clear();
    MonitorBoard board(pty->master(), o);
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    send(writeFile("program.hex", file), { 0, 200, QString(), true, false, true, "ERR" });
    QVERIFY(runUntil([&] { return done.size() == 1; }, 30000));
    const QString says = done.at(0).at(0).toString();
    QVERIFY2(done.at(0).at(1).toBool(), qPrintable(says));
    QVERIFY2(
        says.endsWith(QString::fromUtf8("Geprüft: Echo gleich und keine Antwort mit „ERR“. Prompt nicht geprüft.")),
        qPrintable(says));
    QCOMPARE(board.lost(), size_t(0));
    QCOMPARE(QByteArray::fromStdString(board.taken()), QByteArray::fromStdString(expected));
}

namespace {

// Lines of text, numbered so a byte out of place shows.
std::string numberedLines(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += QStringLiteral("%1 ").arg(i, 5, 10, QChar('0')).toStdString() + std::string(42, 'X') + "\n";
    return s;
}

// A far end that reads `chunk` bytes every `everyMs`, on a thread of its own.
struct SlowReader {
    SlowReader(int fd, size_t chunk, int everyMs)
        : thread([this, fd, chunk, everyMs] {
              while (!stop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
                  std::vector<char> buf(chunk);
                  const ssize_t n = ::read(fd, buf.data(), chunk);
                  if (n > 0) {
                      std::lock_guard<std::mutex> l(m);
                      got.append(buf.data(), n);
                  }
              }
          })
    {
    }
    ~SlowReader() { finish(); }
    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    QByteArray bytes()
    {
        std::lock_guard<std::mutex> l(m);
        return got;
    }
    std::atomic<bool> stop { false };
    std::mutex m;
    QByteArray got;
    std::thread thread;
};

} // namespace

// A line with flow control that takes 2 KB every half second: the line
// often takes nothing for longer than the send time-out, the progress says
// so, and every byte arrives once, in order.
void TestUploadBoard::slowReaderGetsEveryByte()
{
    const std::string file = numberedLines(800); // twice what the pty holds
    const QByteArray expected = QByteArray::fromStdString(file).replace('\n', '\r');
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    bool toldStalled = false;
    SlowReader reader(pty->master(), 2048, 500);
    send(writeFile("lines.txt", file), {});
    QVERIFY(runUntil(
        [&] {
            if (auto *s = w->upload()->sender())
                toldStalled = toldStalled
                    || s->progress()->labelText().contains(QString::fromUtf8("Die Leitung nimmt nichts an"));
            return done.size() == 1;
        },
        60000));
    reader.finish();
    QByteArray got = reader.bytes();
    got += farEnd(expected.size() - got.size(), 2000);
    got += farEnd(1, 300); // and nothing more
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    const QString says = done.at(0).at(0).toString();
    QVERIFY2(done.at(0).at(1).toBool(), qPrintable(says));
    QVERIFY2(says.startsWith(QString::fromUtf8("Gesendet: 800 Zeilen, %1 Bytes in ").arg(expected.size())),
        qPrintable(says));
    QVERIFY(toldStalled);
    QTRY_VERIFY(box("uploadResult"));
    QCOMPARE(box("uploadResult")->icon(), QMessageBox::Warning); // nothing of the board's checked
}

// A far end that stops reading: after 10 s of a line that takes nothing the
// upload stops at the byte not taken, and what it counts as sent is exactly
// what arrived.
void TestUploadBoard::stoppedReaderStopsHonestly()
{
    const std::string file = numberedLines(800);
    const QByteArray expected = QByteArray::fromStdString(file).replace('\n', '\r');
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    send(writeFile("lines.txt", file), {});
    QVERIFY(runUntil([&] { return done.size() == 1; }, 30000));
    const QString says = done.at(0).at(0).toString();
    QVERIFY(!done.at(0).at(1).toBool());
    const QRegularExpressionMatch m = QRegularExpression(
        QString::fromUtf8(
            "^Zeile (\\d+), Zeichen (\\d+): die Leitung nimmt seit 10 s nichts an. Gesendet waren (\\d+) von %1 Bytes. "
            "Das Senden ist abgebrochen.( Die Karte hält die angefangene Zeile \\1 \\((\\d+) von 48 Zeichen\\).)?$")
            .arg(expected.size()))
                                          .match(says);
    QVERIFY2(m.hasMatch(), qPrintable(says));
    const int sent = m.captured(3).toInt();
    QCOMPARE((m.captured(1).toInt() - 1) * 49 + m.captured(2).toInt() - 1, sent);
    QByteArray got = farEnd(sent, 5000);
    got += farEnd(1, 300); // and nothing more
    QCOMPARE(got.size(), qsizetype(sent));
    QVERIFY(got == expected.left(sent));
}

void TestUploadBoard::lostPortStopsWithTheLine()
{
    std::string file;
    for (int i = 0; i < 100; ++i)
        file += "line\n";
    const QString path = writeFile("lines.txt", file);
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    send(path, { 2, 0, QString(), false, false, false, QString() });
    QVERIFY(farEnd(25, 2000).size() >= 25);
    pty->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 2000);
    QVERIFY(!done.at(0).at(1).toBool());
    const QString says = done.at(0).at(0).toString();
    QVERIFY2(QRegularExpression(QString::fromUtf8("^Zeile ([5-9]|[1-9][0-9]): der Port ist nicht mehr offen"))
                 .match(says)
                 .hasMatch(),
        qPrintable(says));
}

// A port lost in the middle of a line: "Zeile abschließen" cannot send its
// CR, and says so instead of closing as if it had.
void TestUploadBoard::lostPortLeavesTheLineUnended()
{
    const QString path = writeFile("long.txt", std::string(300, 'a') + "\n");
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    send(path, { 2, 0, QString(), false, false, false, QString() });
    QVERIFY(farEnd(25, 2000).size() >= 25);
    pty->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 2000);
    QMessageBox *result = box("uploadResult");
    QVERIFY(result);
    auto *end = result->findChild<QPushButton *>(QStringLiteral("finishLine"));
    QVERIFY(end);
    QTest::mouseClick(end, Qt::LeftButton);
    QTRY_VERIFY(box("finishLineRefused"));
    QCOMPARE(box("finishLineRefused")->text(),
        QString::fromUtf8("Das CR wurde nicht gesendet: der Port ist nicht offen. Die Karte hält die angefangene Zeile "
                          "weiter."));
}

void TestUploadBoard::sessionLogHoldsTheUpload()
{
    const QString log = dir->filePath("session.log");
    kivo::SessionLog::Options o;
    o.stamps = true;
    o.sent = true;
    QVERIFY(w->sessionLog()->start(log, o));
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    send(writeFile("two.txt", "ab\ncd\n"), {});
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 2000);
    QCOMPARE(farEnd(6, 2000), QByteArray("AB\rCD\r"));
    w->sessionLog()->stop();
    w->sessionLog()->log().drain();
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(text.contains("> AB") && text.contains("> CD"), text.constData());
}

// With the library's thread sending, the log still reads as the session went:
// each line sent before its echo and the board's answer.
void TestUploadBoard::sessionLogInTheOrderOfTheLine()
{
    const QString log = dir->filePath("session.log");
    kivo::SessionLog::Options o;
    o.stamps = true;
    o.sent = true;
    QVERIFY(w->sessionLog()->start(log, o));
    MonitorBoard board(pty->master(), {});
    QSignalSpy done(w->upload(), &kivo::UploadStarter::uploadFinished);
    send(writeFile("two.txt", "ab\ncd\n"), { 30, 0, ">", false, false, false, QString() });
    QVERIFY(runUntil([&] { return done.size() == 1; }, 10000));
    QVERIFY2(done.at(0).at(1).toBool(), qPrintable(done.at(0).at(0).toString()));
    QTest::qWait(100); // the last answer's prompt
    w->sessionLog()->stop();
    w->sessionLog()->log().drain();
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    const qsizetype sentAB = text.indexOf("> AB"), sentCD = text.indexOf("> CD");
    const qsizetype okAB = text.indexOf("OK"), okCD = text.indexOf("OK", okAB + 1);
    QVERIFY2(sentAB >= 0 && okAB > sentAB && sentCD > okAB && okCD > sentCD, text.constData());
}

// Qt's own items stay, and the new one comes last.
void TestUploadBoard::menuItemBelowQtsOwn()
{
    QPlainTextEdit plain;
    QMenu *own = plain.createStandardContextMenu();
    QStringList ownTexts;
    for (QAction *a : own->actions())
        ownTexts << a->text();
    delete own;
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), w->MemoTextOut->viewport()->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(w->MemoTextOut->viewport(), &e);
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << a->text();
    QCOMPARE(texts.mid(0, ownTexts.size()), ownTexts);
    QCOMPARE(texts.mid(ownTexts.size()), (QStringList { QString(), QString::fromUtf8("Datei &senden…") }));
    menu->actions().last()->trigger();
    menu->close();
    QTRY_VERIFY(w->upload()->dialog() && w->upload()->dialog()->isVisible());
    QCOMPARE(w->upload()->dialog()->windowTitle(), QString("Datei senden"));
    QVERIFY(w->upload()->dialog()->windowModality() == Qt::WindowModal);
}

void TestUploadBoard::dropOpensTheDialog()
{
    const QString path = writeFile("dropped.hex", hexfiles::intelHex(3, 16));
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    QWidget *port = w->MemoTextOut->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port, &drop);
    QTRY_VERIFY(w->upload()->dialog() && w->upload()->dialog()->isVisible());
    kivo::UploadDialog *d = w->upload()->dialog();
    QCOMPARE(d->file->text(), path);
    QTRY_COMPARE(d->about->text(),
        QString::fromUtf8("%1 Bytes, 4 Zeilen; Intel-HEX, 4 Datensätze, Adressen\u00A00000–\u2060002F")
            .arg(QFileInfo(path).size()));
    QCOMPARE(w->MemoTextOut->toPlainText(), QString("\n")); // the view took nothing
    // The settings of the last dialog come back with the next one.
    d->charGap->setValue(7);
    d->prompt->setText("*");
    d->cancel->click();
    QTRY_VERIFY(!w->upload()->dialog());
    w->upload()->openDialog();
    QTRY_VERIFY(w->upload()->dialog());
    QCOMPARE(w->upload()->dialog()->charGap->value(), 7);
    QCOMPARE(w->upload()->dialog()->prompt->text(), QString("*"));
    QCOMPARE(w->upload()->dialog()->file->text(), path);
}

QTEST_MAIN(TestUploadBoard)
#include "test_upload_board.moc"
