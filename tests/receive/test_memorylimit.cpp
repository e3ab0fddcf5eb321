// The real program's window under a lowered address-space limit, fed from a
// pseudo-terminal until its memory runs out: it keeps running, says so in
// the status's tooltip, holds the bytes back, and takes them again once
// "Alle Memos löschen" has made room.
//
// The limit leaves a small room above what the open window uses, so memory
// runs out after a number of bytes, however slowly they come. Each step
// waits for the one before it (bytes written, ticks of the window), and each
// fault ends the run with what the child saw: too many bytes taken without
// running short, a tick that takes nothing while bytes wait and memory is
// left, a tooltip that still says short after "Alle Memos löschen".
//
// And the library's receive thread alone, refused the memory to grow its
// buffer: it keeps the bytes it read and the rest waits in the driver.
#include "KIVOCOMdec.h"
#include "platform/MemoryLimits.h"
#include "receive/ReceiveBudget.h"
#include "support/PtyPair.h"
#include "support/RefusedMemory.h"
#include "window/KIVO_trm5.h"

#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/resource.h>

namespace {

// Room for the views above what the open window uses. Each received byte
// takes at least two in the views (text and decimal), so memory runs out
// before half of it has come in; and what waits in the library then (two
// queues of 2 MB) fits in what "Alle Memos löschen" gives back.
constexpr quint64 kRoom = quint64(48) << 20;
// Ticks the window keeps going while short, and ticks it may take to notice
// the room made by clearing.
constexpr int kAliveTicks = 5;
constexpr int kRecoverTicks = 10;

// The process's address space in use, from /proc.
quint64 addressSpaceUsed()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
    return 0;
}

void say(const QByteArray &what)
{
    std::fputs((what + '\n').constData(), stdout);
    std::fflush(stdout);
}

QByteArray num(quint64 n)
{
    return QByteArray::number(qulonglong(n));
}

// Qt's painting hands pieces of its work to the global thread pool, which
// starts its threads when they are first wanted and ends them when idle; it
// then waits for a thread that a lowered limit keeps from starting. So a few
// are started here, before the limit, and kept.
void keepPaintThreads()
{
    constexpr int kThreads = 2;
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(kThreads);
    pool->setExpiryTimeout(-1);
    // The tasks may still be inside acquire() when this returns: the
    // semaphores outlive them.
    static QSemaphore started;
    static QSemaphore go;
    for (int i = 0; i < kThreads; ++i)
        pool->start([] {
            started.release();
            go.acquire();
        });
    started.acquire(kThreads);
    go.release(kThreads);
}

// The child: the window on COM2 (the pseudo-terminal), the limit set once the
// port is open (its reader thread has its stack then), and the views' budget
// above the limit, so that memory runs out first.
int child(int argc, char **argv)
{
    QApplication app(argc, argv);
    TForm1 w;
    w.show();
    w.receiveBudget().setBudget(quint64(1) << 40);
    w.OpenClick();
    if (w.Success->text() != QString::fromUtf8("COM2 geöffnet"))
        return 4;
    keepPaintThreads();
    QCoreApplication::processEvents();
    const quint64 used = addressSpaceUsed();
    const rlimit limit { used + kRoom, used + kRoom };
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    say("OPEN used=" + num(used) + " room=" + num(kRoom));
    const auto held = [&w] { return quint64(w.MemoTextIn->memoryHeld()) + quint64(w.MemoBinIn->memoryHeld()); };
    const auto tip = [&w] { return " tip=" + w.Success->toolTip().toUtf8().replace('\n', " | "); };
    int ticks = 0, shortAt = -1, clearedAt = -1, stalled = 0;
    quint64 heldBefore = 0, heldShort = 0;
    // After the window's own tick.
    QObject::connect(w.Timer1, &QTimer::timeout, [&] {
        ++ticks;
        const bool isShort = w.Success->toolTip().contains("Kein Speicher mehr frei");
        const quint64 now = held();
        if (shortAt < 0 && !isShort) {
            stalled = INBUFFER() > 0 && now == heldBefore ? stalled + 1 : 0;
            heldBefore = now;
            if (stalled >= kAliveTicks) {
                say("STALLED held=" + num(now) + " waiting=" + num(INBUFFER()) + tip());
                QCoreApplication::exit(2);
            }
        } else if (shortAt < 0) {
            shortAt = ticks;
            heldShort = now;
            say("SHORT held=" + num(now) + " dropped=" + num(w.receiveBudget().linesDropped()));
        } else if (clearedAt < 0 && ticks == shortAt + kAliveTicks) {
            // Nothing taken while short, and the bytes wait in the library.
            say("ALIVE grew=" + num(now - heldShort) + " waiting=" + num(INBUFFER()) + (isShort ? " short" : ""));
        } else if (clearedAt < 0 && ticks > shortAt + kAliveTicks) {
            // The test says when it has seen the line fill up.
            pollfd in { 0, POLLIN, 0 };
            if (::poll(&in, 1, 0) > 0) {
                clearedAt = ticks;
                w.ClearClick();
                say("CLEARED held=" + num(held()));
            }
        } else if (clearedAt >= 0 && !isShort && w.MemoTextIn->store().size() > 0) {
            say("RECOVERED");
            QCoreApplication::exit(0);
        } else if (clearedAt >= 0 && ticks >= clearedAt + kRecoverTicks) {
            say("NOT RECOVERED held=" + num(now) + " waiting=" + num(INBUFFER()) + tip());
            QCoreApplication::exit(2);
        }
    });
    return QCoreApplication::exec();
}

// The second child: the library alone on COM2, its receive thread refused
// the memory to grow its buffer midway, then given it again.
int readerChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PtyPair pty;
    if (!pty.ok())
        return 3;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    if (OPENCOM("COM2:115200,N,8,1") != 1)
        return 4;
    // A period no piece of the thread's size divides: a lost piece shows.
    const auto byteAt = [](qint64 i) { return uint8_t(i % 251); };
    QByteArray data(qsizetype(3) << 20, 0);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(byteAt(i));
    qint64 written = 0;
    const auto writeSome = [&] {
        const ssize_t n
            = ::write(pty.master(), data.constData() + written, size_t(std::min<qint64>(65536, data.size() - written)));
        written += std::max<ssize_t>(n, 0);
        return n > 0;
    };
    const auto waitForRoom = [&] {
        pollfd room { pty.master(), POLLOUT, 0 };
        ::poll(&room, 1, 10);
    };
    // Only a thread that stopped altogether ends this by time.
    QElapsedTimer quiet;
    quiet.start();
    // Nothing is taken yet: the thread's buffer grows until it is refused.
    refused::large = true;
    while (refused::count.load() == 0) {
        if (written == data.size() || quiet.elapsed() > 10000) {
            say("NEVER REFUSED written=" + num(quint64(written)));
            return 2;
        }
        if (writeSome())
            quiet.restart();
        else
            waitForRoom();
    }
    say("REFUSED written=" + num(quint64(written)));
    refused::large = false;
    qint64 got = 0;
    quiet.restart();
    while (got < data.size()) {
        bool moved = written < data.size() && writeSome();
        for (uint32_t n = INBUFFER(); n > 0; n = INBUFFER())
            for (moved = true; n > 0; --n, ++got)
                if (const int b = READBYTE(); b != byteAt(got)) {
                    say("WRONG at=" + num(quint64(got)) + " got=" + num(quint64(b)));
                    return 2;
                }
        if (moved)
            quiet.restart();
        else if (quiet.elapsed() > 10000) {
            say("STUCK got=" + num(quint64(got)) + " written=" + num(quint64(written)));
            return 2;
        } else
            waitForRoom();
    }
    say("ALL " + num(quint64(got)));
    CLOSECOM();
    return 0;
}

} // namespace

class TestMemoryLimit : public QObject {
    Q_OBJECT
private slots:
    void runsOutAndGoesOn();
    void readerKeepsWhatItRead();
    void budgetFollowsTheSoftLimit();
};

void TestMemoryLimit::runsOutAndGoesOn()
{
    if (addressSpaceUsed() > (quint64(1) << 40))
        QSKIP("the sanitizers' shadow memory leaves no address-space limit to set");
    PtyPair pty;
    QVERIFY(pty.ok());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KIVOCOM_COM2", pty.slave());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // One heap for all threads: a thread's first allocation after the limit
    // would otherwise reserve an arena of its own, far larger than the room.
    env.insert("MALLOC_ARENA_MAX", "1");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), { "--child" });
    QVERIFY(p.waitForStarted(10000));
    const auto stop = qScopeGuard([&p] {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    });
    // Lines of a talking board, as fast as the line takes them.
    QByteArray chunk;
    while (chunk.size() < 60000)
        chunk += "MONITOR 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz\r\n";
    // Far more than the window can take before it runs short, with the
    // library's two queues and the pty's buffer in front of it.
    const qint64 enough = qint64(2 * kRoom) + (qint64(16) << 20);
    QByteArray out;
    qint64 sent = 0;
    bool heldBack = false;
    // Only a child that stopped answering altogether ends the run by time.
    QElapsedTimer quiet;
    quiet.start();
    while (p.state() != QProcess::NotRunning) {
        const QByteArray more = p.readAllStandardOutput();
        if (!more.isEmpty())
            quiet.restart();
        out += more;
        QVERIFY2(quiet.elapsed() < 60000, (out + "the child went quiet").constData());
        // Once cleared, what waits fits in the room made: nothing more is sent.
        if (!out.contains("OPEN") || heldBack) {
            p.waitForReadyRead(50);
            continue;
        }
        QVERIFY2(out.contains("SHORT") || sent < enough,
            (out + QByteArray::number(sent) + " bytes sent and memory never ran out").constData());
        const ssize_t n = ::write(pty.master(), chunk.constData(), size_t(chunk.size()));
        if (n > 0) {
            sent += n;
            quiet.restart();
            continue;
        }
        if (errno != EAGAIN)
            break;
        // The program takes nothing while it has no memory: the line fills up.
        if (!heldBack && out.contains("ALIVE")) {
            heldBack = true;
            p.write("clear\n");
        }
        pollfd room { pty.master(), POLLOUT, 0 };
        ::poll(&room, 1, 10);
        p.waitForReadyRead(0);
    }
    p.waitForFinished(5000);
    out += p.readAllStandardOutput();
    qInfo("%s sent %lld bytes", out.constData(), sent);
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(out.contains("SHORT"));
    QVERIFY(out.contains("dropped=0\n"));
    // Ticks on, still short, and the bytes waiting. Next to nothing taken
    // meanwhile: under load the views may still take a piece after the first
    // short tick (once 449 485 bytes), never the flood.
    const QRegularExpressionMatch alive
        = QRegularExpression("\nALIVE grew=(\\d+) waiting=[1-9]\\d* short\n").match(QString::fromLatin1(out));
    QVERIFY(alive.hasMatch());
    QVERIFY2(alive.captured(1).toULongLong() < (quint64(1) << 20), qPrintable(alive.captured(0)));
    QVERIFY(heldBack);
    // Clearing gave the views' memory back, and they took bytes again.
    const QRegularExpressionMatch cleared
        = QRegularExpression("\nCLEARED held=(\\d+)\n").match(QString::fromLatin1(out));
    QVERIFY(cleared.hasMatch());
    QVERIFY2(cleared.captured(1).toULongLong() < 4096, qPrintable(cleared.captured(0)));
    QVERIFY(out.endsWith("\nRECOVERED\n"));
}

void TestMemoryLimit::readerKeepsWhatItRead()
{
#if !KIVO_READER_THREAD
    QSKIP("the library receives through QSerialPort here");
#endif
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), { "--reader-child" });
    QVERIFY(p.waitForFinished(60000));
    const QByteArray out = p.readAllStandardOutput();
    qInfo("%s", out.constData());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(out.startsWith("REFUSED written="));
    QVERIFY(out.endsWith("ALL 3145728\n"));
}

// A soft limit below the hard one is the one that holds: the budget is a
// quarter of it, not of the hard limit (unlimited here, as a rule).
void TestMemoryLimit::budgetFollowsTheSoftLimit()
{
    const quint64 used = addressSpaceUsed();
    if (used > (quint64(1) << 40))
        QSKIP("the sanitizers' shadow memory leaves no address-space limit to set");
    rlimit was {};
    QVERIFY(::getrlimit(RLIMIT_AS, &was) == 0);
    // Low enough that a quarter of it is below the other bounds of the budget.
    const uint64_t soft = used + (uint64_t(1) << 30);
    if (was.rlim_max != RLIM_INFINITY && quint64(was.rlim_max) <= soft)
        QSKIP("the hard limit leaves no room for a lower soft one");
    const rlimit lowered { rlim_t(soft), was.rlim_max };
    QVERIFY(::setrlimit(RLIMIT_AS, &lowered) == 0);
    const auto back = qScopeGuard([&was] { ::setrlimit(RLIMIT_AS, &was); });
    QCOMPARE(kivo::addressSpaceLimit(), soft);
    const kivo::ReceiveBudget budget;
    QCOMPARE(budget.budget(), std::min(soft / 4, kivo::ReceiveBudget::fromLimits(kivo::physicalMemory(), 0)));
    QVERIFY(budget.budget() < kivo::ReceiveBudget::fromLimits(kivo::physicalMemory(), uint64_t(was.rlim_max)));
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--reader-child") == 0)
        return readerChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestMemoryLimit t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_memorylimit.moc"
