// The session log: the text form on known streams, the writer against real
// files (append, replace, a full device, a removed file, a tiny file system,
// a reader that never reads), and the window's side against the recording
// stand-in of the library: the menu item, the dialogs, the status tooltip.
#include "keys/KeyCodesSent.h"
#include "link/PortLink.h"
#include "sessionlog/LogText.h"
#include "sessionlog/SessionLog.h"
#include "sessionlog/SessionLogUi.h"
#include "support/Feed.h"
#include "support/LogTestUtil.h"
#include "support/Recorder.h"
#include "window/KIVO_trm5.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

using kivo::LogText;
using kivo::SessionLog;

namespace {

const uint8_t *u8(const char *s)
{
    return reinterpret_cast<const uint8_t *>(s);
}

QAction *lastAction(QMenu *m)
{
    return m->actions().isEmpty() ? nullptr : m->actions().constLast();
}

// Runs f once the next modal dialog is up. A check that fails in f closes
// every dialog still up, so the test fails there instead of waiting in one.
void whenModal(const std::function<void(QWidget *)> &f)
{
    QTimer::singleShot(0, [f] {
        const auto closeOnFailure = qScopeGuard([] {
            for (int i = 0; i < 8 && QTest::currentTestFailed(); ++i)
                if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                    d->reject();
        });
        QWidget *d = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((d = QApplication::activeModalWidget()) != nullptr, 5000);
        f(d);
    });
}

} // namespace

class TestSessionLog : public QObject {
    Q_OBJECT
private slots:
    void init() { rec::reset(); }
    void textForm_data();
    void textForm();
    void appendAndReplace();
    void rawKeepsEveryValue();
    void fullDevice();
    void removedFile();
    void noPermission();
    void tinyFileSystem();
    void slowReaderNeverBlocks();
    void fifoWithoutReader();
    void fifoReaderGoesAway();
    void pathNamesAnotherFile_data();
    void pathNamesAnotherFile();
    void endDoesNotWaitForAStuckWriter();
    void openBehindAStuckWrite();
    void menuItemIsLastAndToggles();
    void statusTooltipNamesFileAndSize();
    void sentBytesMarked();
    void sentLinesReadLikeTheSession();
    void failureInWindow();
    void dialogAsksAppendOrReplace();
    void lostAndBackNoted();
    void quittingFlushes();
};

void TestSessionLog::textForm_data()
{
    // "<" received, ">" sent, "!" a note, "@<ms>" the clock moves on to
    // <ms> and a tick looks at the pauses there, "+<ms>" the clock alone;
    // each piece comes 1 ms after the last.
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("expected");
    QTest::newRow("CR") << QStringList { "<A\rB\r" } << "S A\nS B\n";
    QTest::newRow("LF") << QStringList { "<A\nB\n" } << "S A\nS B\n";
    QTest::newRow("CR LF") << QStringList { "<A\r\nB\r\n" } << "S A\nS B\n";
    QTest::newRow("CR LF split") << QStringList { "<A\r", "<\nB" } << "S A\nS B\n";
    QTest::newRow("LF CR is two") << QStringList { "<A\n\rB" } << "S A\nS \nS B\n";
    QTest::newRow("no end") << QStringList { "<abc" } << "S abc\n";
    QTest::newRow("over ticks") << QStringList { "<ab", "<c\rd" } << "S abc\nS d\n";
    QTest::newRow("empty lines") << QStringList { "<\r\r\n\n" } << "S \nS \nS \n";
    QTest::newRow("sent while a line is open") << QStringList { "<AB", ">x\r", "<C\r\n" } << "S > x\nS ABC\n";
    QTest::newRow("sent CR LF split by received") << QStringList { ">a\r", "<b", ">\nc" } << "S > a\nS b\nS > c\n";
    QTest::newRow("note mid-line") << QStringList { "<ab", "!Verbindung verloren", "<c" }
                                   << "S ab\nS -- Verbindung verloren\nS c\n";
    QTest::newRow("zero and high bytes kept")
        << QStringList { QString::fromLatin1("<a\0\xff\x7f", 5) } << QString::fromLatin1("S a\0\xff\x7f\n", 7);
    // A command typed on a board that echoes each key.
    QTest::newRow("typed, echoed key by key") << QStringList { ">d", "<d", "> ", "< ", ">2", "<2", ">0", "<0", ">0",
        "<0", ">0", "<0", ">\r", "<\r\n", "<2000: 00 11\r\n" }
                                              << "S > d 2000\nS d 2000\nS 2000: 00 11\n";
    // A record of an upload, its echo in pieces, the answer and the prompt.
    QTest::newRow("record with echo and prompt") << QStringList { "<>", ">S10", "<S1", ">7200", "<07200", ">0FF\r",
        "<0FF\r\nOK\r\n>", ">S9", "<S9", ">03\r", "<03\r\n" }
                                                 << "S > S107200"
                                                    "0FF\nS >S1072000FF\nS OK\nS > S903\nS >S903\n";
    QTest::newRow("a pause over 500 ms ends the sent line")
        << QStringList { ">ab", "+600", ">cd\r" } << "S > ab\nS > cd\n";
    QTest::newRow("a pause of 500 ms does not") << QStringList { ">ab", "@500", ">cd\r" } << "S > abcd\n";
    QTest::newRow("a tick after the pause writes the line") << QStringList { ">ab", "@700", "<x\r" } << "S > ab\nS x\n";
    QTest::newRow("received lines end after a pause too")
        << QStringList { "<login: ", "@800", ">root\r" } << "S login: \nS > root\n";
    QTest::newRow("open lines end in the order they began")
        << QStringList { ">typed", "<seen" } << "S > typed\nS seen\n";
}

void TestSessionLog::textForm()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, expected);
    LogText t;
    std::string out;
    double ms = 0;
    for (const QString &p : pieces) {
        const QByteArray b = p.mid(1).toLatin1();
        ms += 1;
        if (p[0] == '@' || p[0] == '+') {
            ms = b.toDouble();
            if (p[0] == '@')
                t.idle(ms, out);
        } else if (p[0] == '!') {
            t.note(b.toStdString(), "S", out);
        } else {
            t.add(p[0] == '<' ? LogText::Received : LogText::Sent, u8(b.constData()), size_t(b.size()), ms, "S", out);
        }
    }
    t.finish(out);
    QCOMPARE(QString::fromLatin1(out.data(), int(out.size())), expected);
}

void TestSessionLog::appendAndReplace()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old\n");
    }
    SessionLog log;
    QVERIFY(log.start(path, {}));
    log.received(u8("new"), 3);
    log.tick();
    QVERIFY(log.drain());
    QCOMPARE(fileBytes(path), QByteArray("old\nnew")); // there at the tick, before the end
    QCOMPARE(log.size(), uint64_t(7));
    log.stop();
    QVERIFY(log.drain());

    SessionLog::Options replace;
    replace.append = false;
    replace.stamps = true;
    QVERIFY(log.start(path, replace));
    QCOMPARE(log.size(), uint64_t(0));
    log.received(u8("x\r\ny"), 4);
    log.stop();
    QVERIFY(log.drain());
    bool stamped = false;
    QCOMPARE(unstamped(fileBytes(path), &stamped), QStringList({ "x", "y" }));
    QVERIFY(stamped);
    QCOMPARE(log.written(), uint64_t(fileBytes(path).size()));
}

// Each tick's bytes reach the file as they came, all 256 values.
void TestSessionLog::rawKeepsEveryValue()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("raw.log");
    SessionLog log;
    QVERIFY(log.start(path, {}));
    QByteArray all;
    for (int round = 0; round < 40; ++round) {
        QByteArray tick;
        for (int i = 0; i < 256 * 97; ++i)
            tick.append(char((i * 31 + round) & 0xff));
        log.received(u8(tick.constData()), size_t(tick.size()));
        log.tick();
        all += tick;
    }
    QVERIFY(log.drain());
    QCOMPARE(fileBytes(path), all);
    log.stop();
}

void TestSessionLog::fullDevice()
{
    StderrCapture err;
    SessionLog log;
    std::atomic<int> told { 0 };
    log.onFailure([&] { ++told; });
    QVERIFY(log.start("/dev/full", {}));
    log.received(u8("hello"), 5);
    log.tick();
    QVERIFY(log.drain());
    QCOMPARE(told.load(), 1);
    log.update();
    QVERIFY(!log.running());
    const QString why = log.failure();
    QCOMPARE(why,
        QString::fromUtf8("Mitschnitt /dev/full angehalten, 0 Bytes geschrieben: kein Platz mehr auf dem Datenträger"));
    QVERIFY2(err.text().contains(why), qPrintable(err.text()));
    log.received(u8("more"), 4); // nothing more is tried
    log.tick();
    QVERIFY(log.drain());
    QCOMPARE(told.load(), 1);
}

void TestSessionLog::removedFile()
{
    StderrCapture err;
    QTemporaryDir dir;
    const QString path = dir.filePath("gone.log");
    SessionLog log;
    QVERIFY(log.start(path, {}));
    log.received(u8("abc"), 3);
    log.tick();
    QVERIFY(log.drain());
    QVERIFY(QFile::remove(path));
    log.received(u8("def"), 3);
    log.tick();
    QVERIFY(log.drain());
    log.update();
    QVERIFY(!log.running());
    // Nothing more goes into the file once its name is gone.
    QVERIFY2(log.failure().contains(path + " angehalten, 3 Bytes geschrieben: die Datei wurde entfernt oder umbenannt"),
        qPrintable(log.failure()));
    QVERIFY(err.text().contains(path));
}

void TestSessionLog::noPermission()
{
    if (::geteuid() == 0)
        QSKIP("root may write any file: no permission to lose");
    QTemporaryDir dir;
    const QString path = dir.filePath("locked.log");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner));
    SessionLog log;
    QString why;
    SessionLog::Options o;
    o.openWait = std::chrono::seconds(10); // the answer at once, also on a loaded machine
    QVERIFY(!log.start(path, o, &why));
    QCOMPARE(why, QString("Mitschnitt %1 lässt sich nicht öffnen: Zugriff verweigert").arg(path));
}

// A file system of 64 KB: the log stops with the bytes that fit, and the
// file holds exactly those.
void TestSessionLog::tinyFileSystem()
{
    if (::geteuid() != 0)
        QSKIP("mounting a tiny file system needs root");
    QTemporaryDir dir;
    QProcess mount;
    mount.start("mount", { "-t", "tmpfs", "-o", "size=64k", "tmpfs", dir.path() });
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
        QSKIP(qPrintable("this machine lets no tmpfs be mounted: " + mount.readAllStandardError()));
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", { dir.path() }); });
    const QString path = dir.filePath("tiny.log");
    SessionLog log;
    QVERIFY(log.start(path, {}));
    QByteArray sent;
    for (int i = 0; i < 40 && log.running(); ++i) {
        QByteArray tick(8192, char('a' + i % 26));
        log.received(u8(tick.constData()), size_t(tick.size()));
        log.tick();
        QVERIFY(log.drain());
        log.update();
        sent += tick;
    }
    QVERIFY(!log.running());
    QVERIFY2(log.failure().contains("kein Platz mehr auf dem Datenträger"), qPrintable(log.failure()));
    const QByteArray kept = fileBytes(path);
    QVERIFY(kept.size() > 0 && kept.size() < sent.size());
    QCOMPARE(kept, sent.left(kept.size()));
    QVERIFY2(log.failure().contains(QString(", %1 Bytes geschrieben").arg(kept.size())), qPrintable(log.failure()));
}

// A file that takes nothing (a pipe nobody reads, as a hung disk): handing
// over never waits, and once the bound is passed the log stops and says so.
void TestSessionLog::slowReaderNeverBlocks()
{
    StderrCapture err;
    QTemporaryDir dir;
    const QString path = dir.filePath("fifo");
    QVERIFY(::mkfifo(path.toLocal8Bit().constData(), 0600) == 0);
    const int reader = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QByteArray got;
    const auto readWhatCame = [&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
            got.append(buf, n);
    };
    SessionLog log;
    // Reads the pipe until the writer has written all it was handed.
    const auto readUntilDrained = [&] {
        for (int i = 0; i < 1000 && !log.drain(std::chrono::milliseconds(10)); ++i)
            readWhatCame();
        readWhatCame();
    };
    // Whatever fails below, the log's end does not wait for the pipe.
    const auto unblock = qScopeGuard([&] {
        readUntilDrained();
        ::close(reader);
    });
    SessionLog::Options o;
    o.bound = size_t(1) << 20;
    QVERIFY(log.start(path, o));
    // Handing over that waited for the pipe would stay in the loop below: a
    // watcher reads the pipe then, so that the test ends and says so.
    std::atomic<bool> done { false };
    std::atomic<bool> waited { false };
    std::thread watcher([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        char buf[65536];
        while (!done) {
            waited = true;
            if (::read(reader, buf, sizeof buf) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const QByteArray tick(qsizetype(128) * 1024, 'x');
    for (int ticks = 0; ticks < 100 && log.running(); ++ticks) {
        log.received(u8(tick.constData()), size_t(tick.size()));
        log.tick();
    }
    done = true;
    watcher.join();
    QVERIFY2(!waited, "handing over waited for the pipe");
    QVERIFY(!log.running());
    QVERIFY2(log.failure().contains("der Datenträger kommt nicht nach"), qPrintable(log.failure()));
    QVERIFY(err.text().contains(path));
    // A write under way ends once the pipe is read; nothing after it is tried,
    // and the count says what the pipe got.
    readUntilDrained();
    QVERIFY(log.drain());
    QCOMPARE(uint64_t(got.size()), log.written());
    QCOMPARE(got, QByteArray(got.size(), 'x'));
}

namespace {

// A FIFO in dir; its reader, when opened, reads nothing until told.
QString makeFifo(const QTemporaryDir &dir, const char *name)
{
    const QString path = dir.filePath(name);
    return ::mkfifo(path.toLocal8Bit().constData(), 0600) == 0 ? path : QString();
}

// Opens the FIFO to read after `after` unless the test is done first: an
// open that waits for a reader ends then, and the test fails instead of
// hanging.
class LateReader {
public:
    LateReader(const QString &path, std::chrono::milliseconds after)
        : thread_([this, path = path.toLocal8Bit(), after] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (cv_.wait_for(lock, after, [this] { return done_; }))
                  return;
              opened_ = true;
              const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
              std::vector<char> buf(65536);
              while (!cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return done_; }))
                  while (fd >= 0 && ::read(fd, buf.data(), buf.size()) > 0) { }
              if (fd >= 0)
                  ::close(fd);
          })
    {
    }
    ~LateReader()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool opened() const { return opened_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> opened_ { false };
    std::thread thread_;
};

} // namespace

// A FIFO nobody reads: the log says so at once, and the window's event loop
// goes on meanwhile (a timer of 10 ms keeps firing).
void TestSessionLog::fifoWithoutReader()
{
    if (KIVO_WINDOWS_FILES)
        QSKIP("Windows files: no FIFO of POSIX to open without waiting");
    QTemporaryDir dir;
    const QString path = makeFifo(dir, "fifo");
    QVERIFY(!path.isEmpty());
    const LateReader unblock(path, std::chrono::seconds(3));
    TForm1 w;
    QElapsedTimer since;
    qint64 longest = 0;
    int fired = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, since.restart());
        ++fired;
    });
    since.start();
    beat.start();
    QString why;
    bool started = true;
    QTimer::singleShot(30, [&] { started = w.sessionLog()->start(path, {}, &why); });
    const QString words = path + QString::fromUtf8(" lässt sich nicht öffnen: niemand liest diese FIFO");
    // Refused at once, or (on a slow machine) told by the writer a little later.
    QTRY_VERIFY_WITH_TIMEOUT(!started || w.sessionLog()->tipLine().contains(words), 5000);
    QTest::qWait(50);
    beat.stop();
    QVERIFY2(!unblock.opened(), "the open waited for a reader");
    QVERIFY2(fired >= 5, qPrintable(QString::number(fired)));
    QVERIFY2(longest < 1000, qPrintable(QString("the event loop was held %1 ms").arg(longest)));
    QVERIFY(!w.sessionLog()->log().running() || !started);
    if (!started)
        QVERIFY2(why.startsWith("Mitschnitt " + words), qPrintable(why));
    w.sessionLog()->log().update();
    QVERIFY(!w.sessionLog()->log().running());
}

// The reader closes its end: the next write fails with words, the process
// lives on (no SIGPIPE), and the count says what the reader got.
void TestSessionLog::fifoReaderGoesAway()
{
    if (KIVO_WINDOWS_FILES)
        QSKIP("Windows files: no SIGPIPE, no FIFO of POSIX");
    StderrCapture err;
    QTemporaryDir dir;
    const QString path = makeFifo(dir, "fifo");
    QVERIFY(!path.isEmpty());
    int reader = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([&] {
        if (reader >= 0)
            ::close(reader);
    });
    SessionLog log;
    std::atomic<int> told { 0 };
    log.onFailure([&] { ++told; });
    QVERIFY(log.start(path, {}));
    log.received(u8("first"), 5);
    log.tick();
    QVERIFY(log.drain());
    char buf[16];
    QCOMPARE(::read(reader, buf, sizeof buf), ssize_t(5));
    ::close(reader);
    reader = -1;
    log.received(u8("second"), 6);
    log.tick();
    QVERIFY(log.drain());
    QCOMPARE(told.load(), 1);
    log.update();
    QVERIFY(!log.running());
    const QString why = QString::fromUtf8("Mitschnitt %1 angehalten, 5 Bytes geschrieben: niemand liest die FIFO mehr "
                                          "(das lesende Programm hat sie geschlossen)")
                            .arg(path);
    QCOMPARE(log.failure(), why);
    QVERIFY2(err.text().contains(why), qPrintable(err.text()));
}

void TestSessionLog::pathNamesAnotherFile_data()
{
    QTest::addColumn<bool>("folder"); // the folder replaced, else the file
    QTest::addColumn<bool>("lostBetween"); // the port away and back meanwhile
    QTest::newRow("folder replaced") << true << false;
    QTest::newRow("file replaced") << false << false;
    QTest::newRow("folder replaced while the port was away") << true << true;
}

// The path names a new file now: the log stops with its reason, the old
// (moved) file keeps what came before, the new one gets nothing.
void TestSessionLog::pathNamesAnotherFile()
{
    if (KIVO_WINDOWS_FILES)
        QSKIP("Windows files: a path tells no device and inode");
    QFETCH(bool, folder);
    QFETCH(bool, lostBetween);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("logs"));
    const QString path = dir.filePath("logs/run.log");
    SessionLog log;
    QVERIFY(log.start(path, {}));
    log.received(u8("one"), 3);
    log.tick();
    if (lostBetween)
        log.lost();
    QVERIFY(log.drain());
    const QString moved = folder ? dir.filePath("old/run.log") : dir.filePath("logs/old.log");
    QVERIFY(folder ? QDir(dir.path()).rename("logs", "old") : QFile::rename(path, moved));
    if (folder)
        QVERIFY(QDir(dir.path()).mkdir("logs"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    StderrCapture err;
    if (lostBetween)
        log.back();
    log.received(u8("two"), 3);
    log.tick();
    QVERIFY(log.drain());
    log.update();
    QVERIFY(!log.running());
    const QString why = QString("Mitschnitt %1 angehalten, 3 Bytes geschrieben: unter diesem Pfad liegt jetzt eine "
                                "andere Datei (die geschriebene wurde verschoben oder ersetzt)")
                            .arg(path);
    QCOMPARE(log.failure(), why);
    QVERIFY(err.text().contains(why));
    QCOMPARE(fileBytes(moved), QByteArray("one"));
    QCOMPARE(fileBytes(path), QByteArray());
}

// A reader that never reads (as a hung disk): the log's end waits a bounded
// time, then names what it leaves unwritten on standard error.
void TestSessionLog::endDoesNotWaitForAStuckWriter()
{
    QTemporaryDir dir;
    const QString path = makeFifo(dir, "fifo");
    QVERIFY(!path.isEmpty());
    const int reader = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    // The writer left behind ends once its write is read.
    const auto drainLater = qScopeGuard([&] {
        char buf[65536];
        for (int i = 0; i < 500; ++i) {
            while (::read(reader, buf, sizeof buf) > 0) { }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::close(reader);
    });
    // An end that waited for the pipe is freed after 10 s, and fails below.
    const LateReader rescue(path, std::chrono::seconds(10));
    StderrCapture err;
    QElapsedTimer took;
    {
        SessionLog log;
        QVERIFY(log.start(path, {}));
        const QByteArray tick(qsizetype(1) << 20, 'x'); // more than a pipe holds
        for (int i = 0; i < 3; ++i) {
            log.received(u8(tick.constData()), size_t(tick.size()));
            log.tick();
        }
        QVERIFY(!log.drain(std::chrono::milliseconds(100)));
        took.start();
    }
    const qint64 ms = took.elapsed();
    QVERIFY2(!rescue.opened(), "the end waited for the pipe");
    QVERIFY2(ms >= SessionLog::quitWait.count() - 100 && ms < SessionLog::quitWait.count() + 3000,
        qPrintable(QString::number(ms)));
    const QString text = err.text();
    QVERIFY2(
        text.contains(QString::fromUtf8("Mitschnitt %1 beim Beenden abgebrochen, 0 Bytes geschrieben, bis zu 3145728 "
                                        "Bytes nicht: das Schreiben kam in 2 s nicht zu Ende")
                          .arg(path)),
        qPrintable(text));
}

// The writer still stuck in the last log's write: a new start does not
// wait for it; the tooltip says the file is being opened, and the open's
// failure, once it comes, is told like a failed write.
void TestSessionLog::openBehindAStuckWrite()
{
    if (KIVO_WINDOWS_FILES)
        QSKIP("Windows files: no FIFO of POSIX to open without waiting");
    QTemporaryDir dir;
    const QString stuck = makeFifo(dir, "stuck");
    const QString lonely = makeFifo(dir, "lonely");
    QVERIFY(!stuck.isEmpty() && !lonely.isEmpty());
    const int reader = ::open(stuck.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    StderrCapture err;
    TForm1 w;
    SessionLog &log = w.sessionLog()->log();
    const auto readUntilDrained = [&] {
        std::vector<char> buf(65536);
        for (int i = 0; i < 1000 && !log.drain(std::chrono::milliseconds(10)); ++i)
            while (::read(reader, buf.data(), buf.size()) > 0) { }
    };
    const auto unblock = qScopeGuard([&] {
        readUntilDrained();
        ::close(reader);
    });
    QVERIFY(w.sessionLog()->start(stuck, {}));
    const QByteArray tick(qsizetype(1) << 20, 'x'); // more than a pipe holds
    log.received(u8(tick.constData()), size_t(tick.size()));
    log.tick();
    QVERIFY(!log.drain(std::chrono::milliseconds(50)));
    w.sessionLog()->stop();
    QElapsedTimer took;
    took.start();
    QString why;
    QVERIFY(w.sessionLog()->start(lonely, {}, &why));
    QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(w.sessionLog()->tipLine(), QString::fromUtf8("Mitschnitt: %1 wird geöffnet…").arg(lonely));
    readUntilDrained();
    const QString words
        = QString::fromUtf8("Mitschnitt %1 lässt sich nicht öffnen: niemand liest diese FIFO").arg(lonely);
    QTRY_VERIFY2_WITH_TIMEOUT(w.sessionLog()->tipLine().startsWith(words), qPrintable(w.sessionLog()->tipLine()), 5000);
    QVERIFY(!log.running());
    QVERIFY2(err.text().contains(words), qPrintable(err.text()));
}

void TestSessionLog::menuItemIsLastAndToggles()
{
    QTemporaryDir dir;
    TForm1 w;
    std::unique_ptr<QMenu> menu(w.MemoTextIn->createContextMenu());
    const QList<QAction *> items = menu->actions();
    QVERIFY(items.size() >= 2);
    QCOMPARE(items[items.size() - 2]->objectName(), QString("saveAs"));
    QCOMPARE(lastAction(menu.get())->text(), QString::fromUtf8("Mi&tschnitt starten…"));
    QVERIFY(w.sessionLog()->start(dir.filePath("a.log"), {}));
    menu.reset(w.MemoTextIn->createContextMenu());
    QCOMPARE(lastAction(menu.get())->text(), QString("Mitschnitt &beenden"));
    lastAction(menu.get())->trigger();
    QVERIFY(!w.sessionLog()->log().running());
    menu.reset(w.MemoTextIn->createContextMenu());
    QCOMPARE(lastAction(menu.get())->text(), QString::fromUtf8("Mi&tschnitt starten…"));
}

// The tooltip names the file and its size; the text stays the status.
void TestSessionLog::statusTooltipNamesFileAndSize()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("b.log");
    TForm1 w;
    w.OpenClick();
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 geöffnet"));
    QVERIFY(w.sessionLog()->start(path, {}));
    feed(w, QByteArray("A\r\nB\0C", 6));
    QVERIFY(w.sessionLog()->log().drain());
    w.Timer1Timer();
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 geöffnet"));
    QVERIFY2(w.Success->toolTip().startsWith("COM2: recorded"), qPrintable(w.Success->toolTip()));
    QVERIFY2(w.Success->toolTip().endsWith("\nMitschnitt: " + path + ", 6 Bytes"), qPrintable(w.Success->toolTip()));
    w.CloseClick(); // ends the log
    QVERIFY(!w.sessionLog()->log().running());
    QCOMPARE(w.Success->toolTip(), QString());
    QVERIFY(w.sessionLog()->log().drain());
    QCOMPARE(fileBytes(path), QByteArray("A\r\nB\0C", 6));
}

// Keys, the byte field, RESET and Disassembliere, in the text form only.
void TestSessionLog::sentBytesMarked()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sent.log");
    TForm1 w;
    w.OpenClick();
    SessionLog::Options o;
    o.stamps = true;
    o.sent = true;
    QVERIFY(w.sessionLog()->start(path, o));
    w.Memo3OnkeyPress('d');
    w.Memo3OnkeyPress('i');
    w.Memo3OnkeyPress(13);
    feed(w, "DI\r\n");
    for (char c : QByteArray("65\r"))
        w.Memo1OnkeyPress(c);
    w.Timer1Timer();
    w.Button4Click();
    w.Button3Click();
    // An upload's bytes take the same path.
    for (char c : QByteArray("L1\r"))
        w.link().send(c);
    w.sessionLog()->stop();
    QVERIFY(w.sessionLog()->log().drain());
    bool stamped = false;
    QCOMPARE(unstamped(fileBytes(path), &stamped),
        QStringList({ "> DI", "DI", "> A********" + QString(QChar(0xff)), "> RL1" }));
    QVERIFY(stamped);

    // The raw form holds received bytes only.
    o.stamps = false;
    o.append = false;
    QVERIFY(w.sessionLog()->start(path, o));
    w.Memo3OnkeyPress('x');
    feed(w, "X");
    w.sessionLog()->stop();
    QVERIFY(w.sessionLog()->log().drain());
    QCOMPARE(fileBytes(path), QByteArray("X"));
}

// Through the window's key handler and the link, against a board that
// echoes: one "> " line per line sent, the echo on its own, a pause that
// splits, and a key the gone device never took left out.
void TestSessionLog::sentLinesReadLikeTheSession()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("session.log");
    TForm1 w;
    w.OpenClick();
    QCOMPARE(rec::state().comState, KIVOCOM_OPEN);
    double ms = 0;
    w.sessionLog()->log().setClock([&ms] { return ms; });
    SessionLog::Options o;
    o.stamps = true;
    o.sent = true;
    QVERIFY(w.sessionLog()->start(path, o));
    for (char c : QByteArray("d 2000")) {
        w.Memo3OnkeyPress(c);
        feed(w, QByteArray(1, char(kivo::sentAsTyped(c))));
        ms += 120;
    }
    w.Memo3OnkeyPress(13);
    feed(w, "\r\n2000: 12 34\r\n>");
    // A record during an upload, its echo in pieces between the bytes.
    const QByteArray record("S1072000FF\r");
    for (int i = 0; i < record.size(); ++i) {
        w.link().send(record[i]);
        if (i % 4 == 3)
            feed(w, record.mid(i - 3, 4));
        ms += 1;
    }
    feed(w, record.mid(8) + "\nOK\r\n");
    // A pause of more than 500 ms ends the sent line, at the next tick.
    w.Memo3OnkeyPress('a');
    ms += 501;
    w.Timer1Timer();
    w.Memo3OnkeyPress('b');
    ms += 10;
    // The device goes away: the key it did not take is not written as sent.
    rec::state().comState = KIVOCOM_LOST;
    w.Memo3OnkeyPress('c');
    w.sessionLog()->stop();
    QVERIFY(w.sessionLog()->log().drain());
    bool stamped = false;
    QCOMPARE(unstamped(fileBytes(path), &stamped),
        QStringList({ "> D 2000", "D 2000", "2000: 12 34", "> S1072000FF", ">S1072000FF", "OK", "> A", "> B" }));
    QVERIFY(stamped);
}

void TestSessionLog::failureInWindow()
{
    StderrCapture err;
    TForm1 w;
    w.OpenClick();
    QVERIFY(w.sessionLog()->start("/dev/full", {}));
    feed(w, "hello\r");
    const QString why = QString::fromUtf8(
        "Mitschnitt /dev/full angehalten, 0 Bytes geschrieben: kein Platz mehr auf dem Datenträger");
    // Told by the writer, without waiting for the next tick.
    QTRY_VERIFY2_WITH_TIMEOUT(w.Success->toolTip().endsWith("\n" + why), qPrintable(w.Success->toolTip()), 5000);
    QVERIFY(!w.sessionLog()->log().running());
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 geöffnet"));
    QVERIFY(err.text().contains(why));
    feed(w, "more");
    QCOMPARE(w.MemoTextIn->line(0), QString("hello\r"));
    QCOMPARE(w.MemoTextIn->line(1), QString("more"));
    QCOMPARE(w.MemoBinIn->line(0), QString("104 101 108 108 111 13 109 111 114 101 "));
    QVERIFY(w.Success->toolTip().endsWith("\n" + why)); // until the next log
    std::unique_ptr<QMenu> menu(w.MemoTextIn->createContextMenu());
    QCOMPARE(lastAction(menu.get())->text(), QString::fromUtf8("Mi&tschnitt starten…"));
}

// Through the menu: Qt's file dialog with the two check boxes, then the
// question for a file that is there already.
void TestSessionLog::dialogAsksAppendOrReplace()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ask.log");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("before\n");
    }
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.OpenClick();
    const auto pick = [&](bool stamps, const QString &answer) {
        whenModal([=](QWidget *d) {
            auto *dialog = qobject_cast<QFileDialog *>(d);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QString("Mitschnitt starten"));
            auto *box = dialog->findChild<QCheckBox *>("stamps");
            auto *sent = dialog->findChild<QCheckBox *>("sent");
            QVERIFY(box && sent);
            QCOMPARE(box->text(), QString("Mit &Zeitstempel"));
            QCOMPARE(sent->isEnabled(), box->isChecked());
            box->setChecked(stamps);
            QCOMPARE(sent->isEnabled(), stamps);
            dialog->findChild<QLineEdit *>("fileNameEdit")->setText(path);
            whenModal([=](QWidget *q) {
                auto *ask = qobject_cast<QMessageBox *>(q);
                QVERIFY(ask);
                QVERIFY(ask->text().contains(path));
                QAbstractButton *chosen = nullptr;
                for (QAbstractButton *b : ask->buttons())
                    if (b->text() == answer)
                        chosen = b;
                QVERIFY2(chosen, qPrintable(answer));
                chosen->click();
            });
            QTest::keyClick(dialog->findChild<QLineEdit *>("fileNameEdit"), Qt::Key_Return);
        });
        std::unique_ptr<QMenu> menu(w.MemoTextIn->createContextMenu());
        lastAction(menu.get())->trigger();
    };
    pick(false, QString::fromUtf8("&Anhängen"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(w.sessionLog()->log().running());
    feed(w, "after");
    w.sessionLog()->stop();
    QVERIFY(w.sessionLog()->log().drain());
    QCOMPARE(fileBytes(path), QByteArray("before\nafter"));

    pick(true, "&Ersetzen");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(w.sessionLog()->log().running());
    feed(w, "only");
    w.sessionLog()->stop();
    QVERIFY(w.sessionLog()->log().drain());
    bool stamped = false;
    QCOMPARE(unstamped(fileBytes(path), &stamped), QStringList { "only" });
    QVERIFY(stamped);

    pick(false, "Abbrechen");
    QVERIFY(!w.sessionLog()->log().running());
}

// A device that goes away: a line in the text form, the file closed
// meanwhile, and the log goes on when it is back.
void TestSessionLog::lostAndBackNoted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lost.log");
    TForm1 w;
    rec::state().comState = KIVOCOM_OPEN;
    w.OpenClick();
    SessionLog::Options o;
    o.stamps = true;
    QVERIFY(w.sessionLog()->start(path, o));
    feed(w, "one\r\ntw");
    rec::state().comState = KIVOCOM_LOST;
    feed(w, "o");
    QCOMPARE(w.Success->text(), QString("COM Error"));
    QVERIFY(w.sessionLog()->log().drain());
    bool stamped = false;
    QCOMPARE(unstamped(fileBytes(path), &stamped), QStringList({ "one", "two", "-- Verbindung verloren" }));
    QVERIFY(stamped);
    w.Timer1Timer();
    rec::state().comState = KIVOCOM_OPEN;
    feed(w, "three\r");
    w.sessionLog()->stop();
    QVERIFY(w.sessionLog()->log().drain());
    QCOMPARE(unstamped(fileBytes(path), &stamped),
        QStringList({ "one", "two", "-- Verbindung verloren", "-- wieder verbunden", "three" }));
}

// Closing the window (quitting) writes what the last tick had not handed
// over yet and ends the open line.
void TestSessionLog::quittingFlushes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quit.log");
    auto w = std::make_unique<TForm1>();
    w->OpenClick();
    SessionLog::Options o;
    o.stamps = true;
    o.sent = true;
    QVERIFY(w->sessionLog()->start(path, o));
    feed(*w, "prompt>");
    w->Memo3OnkeyPress('q');
    w.reset();
    bool stamped = false;
    QCOMPARE(unstamped(fileBytes(path), &stamped), QStringList({ "prompt>", "> Q" }));
    QVERIFY(stamped);
}

QTEST_MAIN(TestSessionLog)
#include "test_sessionlog.moc"
