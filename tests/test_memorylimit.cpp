// The real program's window under a lowered address-space limit, fed from a
// pseudo-terminal until its memory runs out: it keeps running, says so in
// the status's tooltip, holds the bytes back, and takes them again once
// "Alle Memos löschen" has made room.
//
// And the library's receive thread alone, refused the memory to grow its
// buffer: it keeps the bytes it read and the rest waits in the driver.
#include "KIVOCOMdec.h"
#include "KIVO_trm5.h"
#include "PtyPair.h"

#include <QFile>
#include <QProcess>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <poll.h>
#include <sys/resource.h>

namespace {

// Allocations of a megabyte and more fail while refuseLarge is set.
std::atomic<bool> refuseLarge { false };
std::atomic<int> refused { 0 };

} // namespace

void *operator new(std::size_t n)
{
    if (n >= (std::size_t(1) << 20) && refuseLarge.load()) {
        ++refused;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    try {
        return ::operator new(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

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

// The child: the window on COM2 (the pseudo-terminal), with a limit some
// hundred megabytes above what it uses once started (room for the threads
// Qt and the library start later), and the views' budget set above the
// limit, so that memory runs out first.
int child(int argc, char **argv)
{
    QApplication app(argc, argv);
    TForm1 w;
    w.show();
    QCoreApplication::processEvents();
    const quint64 used = addressSpaceUsed();
    const quint64 room = quint64(384) << 20;
    w.receiveBudget().setBudget(quint64(1) << 40);
    const rlimit limit { used + room, used + room };
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    w.OpenClick();
    if (w.Success->text() != QString::fromUtf8("COM2 geöffnet"))
        return 4;
    say("OPEN budget=" + QByteArray::number(qulonglong(w.receiveBudget().budget()))
        + " room=" + QByteArray::number(room));
    int ticks = 0, shortAt = -1;
    bool cleared = false;
    QObject::connect(w.Timer1, &QTimer::timeout, [&] {
        ++ticks;
        const bool isShort = w.Success->toolTip().contains("Kein Speicher mehr frei");
        if (shortAt < 0 && isShort) {
            shortAt = ticks;
            say("SHORT held=" + QByteArray::number(w.MemoTextIn->memoryHeld() + w.MemoBinIn->memoryHeld())
                + " dropped=" + QByteArray::number(qulonglong(w.receiveBudget().linesDropped())));
        } else if (shortAt >= 0 && ticks == shortAt + 10) {
            say("ALIVE"); // ten more ticks, two seconds
        } else if (shortAt >= 0 && !cleared) {
            // The test says when it has seen the line fill up.
            pollfd in { 0, POLLIN, 0 };
            if (::poll(&in, 1, 0) > 0) {
                cleared = true;
                w.ClearClick();
            }
        } else if (cleared && !isShort && w.MemoTextIn->store().size() > 0) {
            say("RECOVERED");
            QCoreApplication::exit(0);
        }
    });
    QTimer::singleShot(120000, [&w] {
        say("GAVE UP held=" + QByteArray::number(w.MemoTextIn->memoryHeld() + w.MemoBinIn->memoryHeld())
            + " status=" + w.Success->text().toUtf8() + " tip=" + w.Success->toolTip().toUtf8());
        QCoreApplication::exit(2);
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
    refuseLarge = true;
    while (refused.load() == 0) {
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
    refuseLarge = false;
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
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), { "--child" });
    QVERIFY(p.waitForStarted(10000));
    QByteArray out;
    // Lines of a talking board, as fast as the line takes them.
    QByteArray chunk;
    while (chunk.size() < 60000)
        chunk += "MONITOR 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz\r\n";
    QElapsedTimer t, blocked;
    t.start();
    qint64 sent = 0;
    bool heldBack = false;
    while (p.state() != QProcess::NotRunning && t.elapsed() < 150000) {
        p.waitForReadyRead(0);
        out += p.readAllStandardOutput();
        if (!out.contains("OPEN")) {
            QTest::qWait(10);
            continue;
        }
        const ssize_t n = ::write(pty.master(), chunk.constData(), size_t(chunk.size()));
        if (n > 0) {
            sent += n;
            blocked.invalidate();
            continue;
        }
        if (errno != EAGAIN)
            break;
        if (!blocked.isValid())
            blocked.start();
        // The program takes nothing while it has no memory: the line fills up.
        if (!heldBack && out.contains("ALIVE") && blocked.elapsed() > 1000) {
            heldBack = true;
            p.write("clear\n");
        }
        QTest::qWait(5);
    }
    p.waitForFinished(5000);
    out += p.readAllStandardOutput();
    qInfo("%s sent %lld bytes", out.constData(), sent);
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(out.contains("SHORT"));
    QVERIFY(out.contains("dropped=0 ") || out.contains("dropped=0\n"));
    QVERIFY(out.contains("ALIVE"));
    QVERIFY(out.contains("RECOVERED"));
    QVERIFY(heldBack);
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
