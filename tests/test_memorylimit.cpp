// The real program's window under a lowered address-space limit, fed from a
// pseudo-terminal until its memory runs out: it keeps running, says so in
// the status's tooltip, holds the bytes back, and takes them again once
// "Alle Memos löschen" has made room.
#include "KIVO_trm5.h"
#include "PtyPair.h"

#include <QFile>
#include <QProcess>
#include <QtTest>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/resource.h>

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

} // namespace

class TestMemoryLimit : public QObject {
    Q_OBJECT
private slots:
    void runsOutAndGoesOn();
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

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    TestMemoryLimit t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_memorylimit.moc"
