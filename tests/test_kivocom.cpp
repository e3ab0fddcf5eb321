// The real library on real pseudo-terminals and on its loopback port.
#include "PtyPair.h"
#include <kivocom/kivocom.h>

#include <QProcess>
#include <QSerialPort>
#include <QTemporaryFile>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

// The library's texts hold German umlauts as UTF-8, so comparisons go through this decoding and
// not through a plain char pointer.
QString reason()
{
    return QString::fromUtf8(COMREASON());
}

// The second number in statm is the resident set in pages. Times the page size and divided by
// 1048576 it gives MB: 2560 pages of 4096 bytes are 10.
double rssMb()
{
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// User and system time of the whole process, all threads together, so a library thread that spins
// shows up here even while the test itself sleeps.
double cpuSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Everything the library holds, waiting up to ms for `want` bytes.
QByteArray receive(int want, int ms = 3000)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // Takes all that is waiting, even past `want`, so a byte too many makes the caller's
    // comparison fail. A time-out returns what has come so far. qWait keeps the event loop running
    // between looks.
    while (got.size() < want && t.elapsed() < ms) {
        while (INBUFFER() != 0)
            got.append(char(READBYTE()));
        if (got.size() < want)
            QTest::qWait(5);
    }
    return got;
}

} // namespace

// Qt Test runs these slots in the order declared, with the rows of a _data slot fed to its
// namesake. The C functions take no handle, so the tests share one port and tell it its devices
// through KIVOCOM_COMn in the environment.
class TestKivocom : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test and each data row, also when a check failed, so no open
    // port is carried into the next one.
    void cleanup() { CLOSECOM(); }
    void everyCallWithNoPortOpen();
    void opensPtyWithItsSettings_data();
    void opensPtyWithItsSettings();
    void bytesBothWays();
    void refusedSettings();
    void openFailures_data();
    void openFailures();
    void busyDevice();
    void permissionDenied();
    void farEndHangsUp();
    void deviceComesBack();
    void loopbackPort();
    void reopenDropsOldBytes();
    void loopbackCountsLikeAPlug();
    void ptyKeepsNoCounters();
    void describesEachCom();
    void noDescriptorsLeft();
    void boundedWhileHeld();
};

// Opens in a child whose descriptors run out after `free` more, so each step
// of the open meets the limit in turn.
void TestKivocom::noDescriptorsLeft()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    int opened = 0;
    // A fresh process for each count, because the child lowers its own descriptor limit and fills
    // its table; done here, that would starve Qt and the later tests.
    for (int free = 0; free <= 12; ++free) {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("KIVOCOM_COM2", pty.slave());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), { "--open-with-free-fds", QString::number(free) });
        const bool finished = child.waitForFinished(10000);
        if (!finished)
            child.kill();
        QVERIFY2(finished, qPrintable(QString("the open with %1 descriptors free hangs").arg(free)));
        const QStringList out = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
        // The child prints "closed" after CLOSECOM has returned, so this also proves that closing
        // works when the open before it ran short.
        QVERIFY2(out.size() >= 2 && out[1] == "closed", qPrintable(out.join(" | ")));
        // The first line is the result, a space and the reason; dropping two characters leaves the
        // reason alone.
        const QString why = out[0].mid(2);
        if (out[0].startsWith("1 ")) {
            ++opened;
            continue;
        }
        QVERIFY2(out[0].startsWith("0 "), qPrintable(out[0]));
        QVERIFY2(why.contains("dieses Programm hat keine Dateideskriptoren mehr frei"), qPrintable(why));
        // Running out of descriptors must not be reported as a device in use, which would send the
        // user looking for another program.
        QVERIFY2(!why.contains("belegt"), qPrintable(why));
    }
    // Enough descriptors: it opens. Every count short of that failed with its reason.
    QVERIFY(opened > 0);
}

// The window stops reading while the far end writes flat out: the library
// holds a bounded amount, the pty holds back the writer, nothing is lost.
void TestKivocom::boundedWhileHeld()
{
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:115200,N,8,1"), 1);
    // 24 MiB, three times the 8 MiB allowed below while nothing is read, so a library that
    // buffered without a limit would go past it.
    const size_t total = size_t(24) << 20;
    // i * 7 alone repeats after 256 bytes, and a lost block of 256 would go unnoticed. The i / 251
    // term shifts it: pattern(0) is 0, pattern(256) is (1792 + 1) & 0xff = 1.
    auto pattern = [](size_t i) { return uint8_t((i * 7 + i / 251) & 0xff); };
    std::atomic<size_t> written { 0 };
    std::atomic<bool> stop { false };
    std::thread writer([&] {
        std::vector<uint8_t> chunk(4096);
        size_t done = 0;
        while (done < total && !stop) {
            const size_t n = std::min(chunk.size(), total - done);
            for (size_t i = 0; i < n; ++i)
                chunk[i] = pattern(done + i);
            size_t off = 0;
            while (off < n && !stop) {
                const ssize_t w = ::write(pty.master(), chunk.data() + off, n - off);
                if (w > 0) {
                    off += size_t(w);
                    written += size_t(w);
                } else {
                    // When the pty takes nothing, the wait ends after 50 ms at the latest, so that
                    // `stop` is looked at again.
                    pollfd p { pty.master(), POLLOUT, 0 };
                    ::poll(&p, 1, 50);
                }
            }
            done += n;
        }
    });
    // Ends the writer also when a check below fails.
    const std::unique_ptr<void, std::function<void(void *)>> join(&stop, [&](void *) {
        // A failed check returns from the function, and destroying a thread that was not joined
        // ends the program. This pointer is declared after the thread, the flags and the pty, so
        // it goes first and they outlive the writer. &stop serves as a pointer that is not null:
        // for null the deleter would not run.
        stop = true;
        writer.join();
    });
    const double rssBefore = rssMb();
    // Held: the reader fills its buffer and then takes nothing more.
    QTest::qWait(1500);
    // The event loop runs in both waits and just READBYTE is left out. The same count 300 ms later
    // means the writer is really held back, not merely slow.
    const size_t heldAt = written;
    QTest::qWait(300);
    QCOMPARE(size_t(written), heldAt);
    QVERIFY2(heldAt < size_t(8) << 20, qPrintable(QString("%1 bytes taken while held").arg(heldAt)));
    QVERIFY2(rssMb() - rssBefore < 24, qPrintable(QString("RSS grew by %1 MB").arg(rssMb() - rssBefore)));

    size_t got = 0, wrong = 0;
    QElapsedTimer t;
    t.start();
    // Reading makes room, so the writer goes on while this loop runs. Bytes are compared by
    // position: after one lost byte nearly all that follow count as wrong, and `got` never reaches
    // the total.
    while (got < total && t.elapsed() < 60000) {
        if (INBUFFER() == 0) {
            QTest::qWait(1);
            continue;
        }
        while (INBUFFER() != 0) {
            if (uint8_t(READBYTE()) != pattern(got))
                ++wrong;
            ++got;
        }
    }
    QCOMPARE(got, total);
    QCOMPARE(wrong, size_t(0));
    // Nothing may be left over: a byte delivered twice would either stand here or have shifted the
    // pattern above.
    QCOMPARE(INBUFFER(), 0u);
}

// COMDEVICE is asked with no port open, and the variables are set just before, so its answer has
// to follow the environment as it is now. COM42 is unset first in case the caller's environment
// has it.
void TestKivocom::describesEachCom()
{
    PtyPair pty;
    qputenv("KIVOCOM_COM5", "loopback");
    qputenv("KIVOCOM_COM6", pty.slave().toLocal8Bit());
    qputenv("KIVOCOM_COM7", "/dev/kivo-no-such-tty");
    qunsetenv("KIVOCOM_COM42");
    QVERIFY(QString(COMDEVICE(5)).contains("loopback"));
    QVERIFY(QString(COMDEVICE(6)).startsWith(pty.slave()));
    QVERIFY(QString(COMDEVICE(7)).contains("nicht vorhanden"));
    QCOMPARE(QString(COMDEVICE(42)), QString::fromUtf8("COM42: kein Gerät"));
    QCOMPARE(QString(COMDEVICE(0)), QString::fromUtf8("COM0: kein Gerät"));
    for (const char *v : { "KIVOCOM_COM5", "KIVOCOM_COM6", "KIVOCOM_COM7" })
        qunsetenv(v);
}

void TestKivocom::everyCallWithNoPortOpen()
{
    // Closing with nothing open is allowed, here and again below. The calls after it must return
    // without a port, the sending ones without effect and the reading ones with 0.
    CLOSECOM();
    QCOMPARE(COMSTATE(), 0);
    TIMEOUTS(2);
    SENDBYTE(65);
    DTR(1);
    RTS(1);
    TXD(1);
    TXD(0);
    QCOMPARE(INBUFFER(), 0u);
    QCOMPARE(READBYTE(), 0);
    // The OR of the four lines is 0 just when all of them are 0; the other tests use the same
    // short form.
    QCOMPARE(CTS() | DSR() | RI() | DCD(), 0);
    DELAY(1);
    DELAY(-5);
    uint32_t counts[11] = {};
    // -1 says that no port is open. An open port whose device keeps no counters answers 0 instead,
    // as ptyKeepsNoCounters checks. The null buffer of length 0 must get the same answer.
    QCOMPARE(COMCOUNTERS(counts, 11), -1);
    QCOMPARE(COMCOUNTERS(nullptr, 0), -1);
    CLOSECOM();
    // And after a failed open.
    QCOMPARE(OPENCOM("COM2:1200,X,8 ,2"), 0);
    QVERIFY2(reason().contains(QString::fromUtf8("Parität „X“")), qPrintable(reason()));
    SENDBYTE(1);
    QCOMPARE(INBUFFER(), 0u);
    QCOMPARE(COMSTATE(), 0);
}

void TestKivocom::opensPtyWithItsSettings_data()
{
    QTest::addColumn<QByteArray>("mode");
    // Holds termios speed codes such as B1200, because cfgetospeed returns the code and not the
    // rate in baud.
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("twoStop");
    QTest::newRow("presets") << QByteArray("COM2:1200,N,8 ,2") << int(B1200) << true;
    QTest::newRow("fast, one stop") << QByteArray("COM2:115200,N,8,1") << int(B115200) << false;
    // A pty keeps neither parity nor 7 bits; the open still succeeds there.
    QTest::newRow("parity on a pty") << QByteArray("COM2:9600,E,7,1") << int(B9600) << false;
}

void TestKivocom::opensPtyWithItsSettings()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, speed);
    QFETCH(bool, twoStop);
    PtyPair pty;
    QVERIFY(pty.ok());
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM(mode.constData()), 1);
    QCOMPARE(COMSTATE(), 1);
    QVERIFY2(reason().contains(pty.slave()), qPrintable(reason()));
    // Looks at the terminal's own settings and does not take the library's word for them.
    const termios t = pty.settings();
    QCOMPARE(int(cfgetospeed(&t)), speed);
    // CSTOPB set means two stop bits, clear means one.
    QCOMPARE((t.c_cflag & CSTOPB) != 0, twoStop);
    QCOMPARE(CTS() | DSR() | RI() | DCD(), 0); // no modem lines on a pty
}

void TestKivocom::bytesBothWays()
{
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:115200,N,8,1"), 1);
    // All 256 values, because a terminal that is not in raw mode treats some of them specially: 13
    // may turn into 10, 17 and 19 may be taken as flow control, 3 as an interrupt.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));

    pty.write(all);
    QCOMPARE(receive(256), all);
    QCOMPARE(INBUFFER(), 0u);
    QCOMPARE(READBYTE(), 0); // nothing waiting: 0, and nothing changes
    QCOMPARE(INBUFFER(), 0u);

    // Each byte is with the system when SENDBYTE returns, no event loop needed.
    for (int b = 0; b < 256; ++b) {
        SENDBYTE(b);
        QCOMPARE(pty.read(1, 500), QByteArray(1, char(b)));
    }
    // 0x141 is 321; its low byte is 0x41, the letter A.
    SENDBYTE(0x141); // only the low byte goes out
    QCOMPARE(pty.read(1, 500), QByteArray("A"));
}

void TestKivocom::refusedSettings()
{
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    // termios has one flag for stop bits, so it can ask for one or two but not for one and a half.
    // The open has to fail rather than pick a neighbour. The message writes the number with a
    // German decimal comma.
    QCOMPARE(OPENCOM("COM2:1200,N,8,1.5"), 0);
    QVERIFY2(reason().contains(pty.slave() + " lehnt 1,5 Stoppbits ab"), qPrintable(reason()));
    QCOMPARE(COMSTATE(), 0);
}

void TestKivocom::openFailures_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("device"); // for KIVOCOM_COM3, empty: unset
    QTest::addColumn<QString>("words");
    QTest::newRow("missing") << QByteArray("COM3:1200,N,8,1") << QByteArray("/dev/kivo-no-such-tty")
                             << QString::fromUtf8("existiert nicht (Gerät anschließen oder den Pfad in "
                                                  "KIVOCOM_COM3 berichtigen)");
    // "@file" is a placeholder: the temporary file exists only while openFailures runs, which puts
    // its path in.
    QTest::newRow("plain file") << QByteArray("COM3:1200,N,8,1") << QByteArray("@file")
                                << QString::fromUtf8("ist kein serielles Gerät");
    QTest::newRow("unmapped") << QByteArray("COM42:1200,N,8,1") << QByteArray()
                              << QString::fromUtf8("kein Gerät für diese Nummer");
    QTest::newRow("zero") << QByteArray("COM0:1200,N,8,1") << QByteArray() << "die Nummern beginnen bei 1";
    QTest::newRow("negative") << QByteArray("COM-7:1200,N,8 ,2") << QByteArray() << "die Nummern beginnen bei 1";
    // The loopback device would open, so the bad baud rate is the one thing left to fail on.
    QTest::newRow("bad mode") << QByteArray("COM3:fast,N,8,1") << QByteArray("loopback") << "Baudrate";
}

void TestKivocom::openFailures()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, device);
    QFETCH(QString, words);
    QTemporaryFile file;
    QVERIFY(file.open());
    if (device == "@file")
        device = file.fileName().toLocal8Bit();
    // An empty device has to remove the variable, not set it empty, so that a value from outside
    // or from an earlier row cannot map the number.
    if (device.isEmpty())
        qunsetenv("KIVOCOM_COM3");
    else
        qputenv("KIVOCOM_COM3", device);
    QCOMPARE(OPENCOM(mode.constData()), 0);
    QVERIFY2(reason().contains(words), qPrintable(reason()));
    // The reason has to stay a single line; the child modes in main print it as one and
    // noDescriptorsLeft splits their output at line ends.
    QVERIFY(!reason().contains('\n'));
    QCOMPARE(COMSTATE(), 0);
    qunsetenv("KIVOCOM_COM3");
}

void TestKivocom::busyDevice()
{
    PtyPair pty;
    // The second holder lives in this same process, so the message has to name this program and
    // its own pid.
    QSerialPort other;
    other.setPortName(pty.slave());
    QVERIFY(other.open(QIODevice::ReadWrite));
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:1200,N,8 ,2"), 0);
    // Linux keeps at most 15 characters of a process name, so a longer program name would be found
    // cut off there.
    QVERIFY2(reason().contains("ist belegt: " + QCoreApplication::applicationName().left(15)), qPrintable(reason()));
    QVERIFY2(reason().contains(QString("pid %1").arg(QCoreApplication::applicationPid())), qPrintable(reason()));
    other.close();
    // The same open now succeeds, which shows that the other holder was the whole cause of the
    // refusal.
    QCOMPARE(OPENCOM("COM2:1200,N,8 ,2"), 1);
}

void TestKivocom::permissionDenied()
{
    PtyPair pty;
    const QByteArray slave = pty.slave().toLocal8Bit();
    QString why;
    if (::geteuid() == 0) {
        // Root opens anything: ask an unprivileged child instead.
        QVERIFY(::chmod(slave.constData(), 0600) == 0);
        QProcess child;
        child.setProcessEnvironment([&] {
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert("KIVOCOM_COM2", pty.slave());
            return env;
        }());
        // The child is this same program; main sees the switch, gives up root and prints the
        // result and the reason.
        child.start(QCoreApplication::applicationFilePath(), { "--open-as-nobody", "COM2:1200,N,8 ,2" });
        QVERIFY(child.waitForFinished(10000));
        why = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    } else {
        // Mode 0 shuts out the owner as well, so an ordinary user is refused on a device of his
        // own.
        QVERIFY(::chmod(slave.constData(), 0) == 0);
        qputenv("KIVOCOM_COM2", slave);
        QCOMPARE(OPENCOM("COM2:1200,N,8 ,2"), 0);
        why = reason();
    }
    QVERIFY2(why.contains("Zugriff verweigert"), qPrintable(why));
    struct stat st { };
    QVERIFY(::stat(slave.constData(), &st) == 0);
    // The group is read from the device and not assumed, since systems differ. Without a name for
    // it, "?" is expected.
    const struct group *g = ::getgrgid(st.st_gid);
    QVERIFY2(why.contains(QString("Gruppe %1").arg(g ? g->gr_name : "?")), qPrintable(why));
    // For group 0 the advice must not be to join it, as that is root's own group; any other group
    // gets the usermod command.
    QVERIFY2(why.contains(st.st_gid == 0 ? "einen Administrator bitten" : "usermod -aG"), qPrintable(why));
}

void TestKivocom::farEndHangsUp()
{
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:1200,N,8 ,2"), 1);
    // The pause lets the library fetch these bytes before the line goes; they are asked for again
    // after the hang-up.
    pty.write("last words");
    QTest::qWait(50);
    pty.hangUp();

    // poll on a terminal that was hung up returns at once, so a reader that kept polling it would
    // burn a whole core, a share near 1. Using 0.06 s in 0.6 s gives 0.1, well below the limit.
    const double before = cpuSeconds();
    QElapsedTimer t;
    t.start();
    QVERIFY(QTest::qWaitFor([] { return COMSTATE() == 2; }, 2000));
    QTest::qWait(500);
    const double used = (cpuSeconds() - before) / (double(t.elapsed()) / 1000.0);
    QVERIFY2(used < 0.5, qPrintable(QString("CPU share while the device is gone: %1").arg(used)));

    // What came before the hang-up is still there; every call goes on working.
    QCOMPARE(receive(10, 200), QByteArray("last words"));
    // This byte has nowhere to go, but it is counted: the reason below speaks of 1 byte not sent.
    SENDBYTE(65);
    QCOMPARE(INBUFFER(), 0u);
    QCOMPARE(CTS() | DSR() | RI() | DCD(), 0);
    DTR(1);
    QVERIFY2(reason().contains(QString::fromUtf8("verloren, warte auf seine Rückkehr")), qPrintable(reason()));
    QVERIFY2(reason().contains("1 Bytes inzwischen nicht gesendet"), qPrintable(reason()));
    CLOSECOM();
    QCOMPARE(COMSTATE(), 0);
}

void TestKivocom::deviceComesBack()
{
    auto pty = std::make_unique<PtyPair>();
    const QString path = pty->slave();
    qputenv("KIVOCOM_COM2", path.toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:1200,N,8 ,2"), 1);
    pty->hangUp();
    QVERIFY(QTest::qWaitFor([] { return COMSTATE() == 2; }, 2000));
    // The same device name again: the lowest free pty number comes back.
    std::vector<std::unique_ptr<PtyPair>> others;
    pty = std::make_unique<PtyPair>();
    // Pairs with the wrong name are kept in `others`: freed at once, their number would be handed
    // out again and the search would stand still. After 20 of them the test is skipped, as
    // something else holds the number.
    while (pty->slave() != path && others.size() < 20) {
        others.push_back(std::move(pty));
        pty = std::make_unique<PtyPair>();
    }
    if (pty->slave() != path)
        QSKIP("the pty number was not handed out again");
    QElapsedTimer t;
    t.start();
    QVERIFY(QTest::qWaitFor([] { return COMSTATE() == 1; }, 1500));
    // The wait above allows 1500 ms, so a return that is merely late fails here with its time in
    // the message.
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    const termios tio = pty->settings();
    QCOMPARE(int(cfgetospeed(&tio)), int(B1200)); // the same mode again
    QVERIFY((tio.c_cflag & CSTOPB) != 0);
    SENDBYTE('k');
    QCOMPARE(pty->read(1), QByteArray("k"));
    pty->write("back");
    QCOMPARE(receive(4), QByteArray("back"));

    // Close ends the waiting.
    pty->hangUp();
    QVERIFY(QTest::qWaitFor([] { return COMSTATE() == 2; }, 2000));
    CLOSECOM();
    // A new pair may get the old name again, which would tempt a reader still waiting. After 600
    // ms the state must still be 0.
    pty = std::make_unique<PtyPair>();
    QTest::qWait(600);
    QCOMPARE(COMSTATE(), 0);
}

void TestKivocom::loopbackPort()
{
    qputenv("KIVOCOM_COM4", "loopback");
    QCOMPARE(OPENCOM("COM4:9600,E,7,1"), 1);
    QVERIFY2(reason().contains("loopback"), qPrintable(reason()));
    QCOMPARE(CTS() | DSR() | RI() | DCD(), 0); // DTR and RTS start low
    for (int b : { 1, 2, 255 })
        SENDBYTE(b);
    // The mode asks for 7 bits, yet 255 comes back whole: the loopback does not cut bytes down to
    // the mode.
    QCOMPARE(receive(3), QByteArray("\x01\x02\xff"));

    // Switched one at a time, so a line wired to the wrong input shows: RTS reaches CTS alone, DTR
    // reaches DSR, DCD and RI.
    RTS(1);
    QCOMPARE(CTS(), 1);
    QCOMPARE(DSR() | DCD() | RI(), 0);
    DTR(1);
    QCOMPARE(DSR(), 1);
    QCOMPARE(DCD(), 1);
    QCOMPARE(RI(), 1);
    RTS(0);
    QCOMPARE(CTS(), 0);
    TXD(1);
    QCOMPARE(INBUFFER(), 0u); // a break sends nothing
    TXD(0);
    qunsetenv("KIVOCOM_COM4");
}

void TestKivocom::reopenDropsOldBytes()
{
    qputenv("KIVOCOM_COM4", "loopback");
    QCOMPARE(OPENCOM("COM4:9600,N,8,1"), 1);
    SENDBYTE(7);
    // Opens again without CLOSECOM in between, with the 7 sent and not yet read. The new open must
    // replace the old port and start with an empty buffer.
    QCOMPARE(OPENCOM("COM4:9600,N,8,1"), 1);
    QCOMPARE(INBUFFER(), 0u);
    qunsetenv("KIVOCOM_COM4");
}

namespace {
// COMCOUNTERS' answer by name.
struct Counted {
    // Stays beside the counts because they remain 0 for any answer but 11; a test that expects
    // zeros has to check the result too.
    int32_t result = 0;
    uint32_t cts = 0, dsr = 0, ri = 0, dcd = 0, rx = 0, tx = 0, frame = 0, parity = 0, overrun = 0, bufOverrun = 0,
             brk = 0;
};
Counted counted()
{
    uint32_t c[11];
    // The filler shows an entry the library claims to have written but did not: it would turn up
    // as a huge count and not as a believable 0.
    std::fill(std::begin(c), std::end(c), 0xdeadbeefu);
    Counted k;
    k.result = COMCOUNTERS(c, 11);
    if (k.result == 11) {
        k.cts = c[0], k.dsr = c[1], k.ri = c[2], k.dcd = c[3], k.rx = c[4], k.tx = c[5];
        k.frame = c[6], k.parity = c[7], k.overrun = c[8], k.bufOverrun = c[9], k.brk = c[10];
    }
    return k;
}
} // namespace

void TestKivocom::loopbackCountsLikeAPlug()
{
    qputenv("KIVOCOM_COM4", "loopback");
    QCOMPARE(OPENCOM("COM4:9600,N,8,1"), 1);
    Counted k = counted();
    QCOMPARE(k.result, 11);
    QCOMPARE(k.cts + k.dsr + k.ri + k.dcd + k.rx + k.tx + k.brk, 0u);

    // DTR drives DSR, DCD and RI: each switch is one change of each; a switch
    // to the state it already has changes nothing.
    for (int i = 0; i < 3; ++i) {
        // On, on again, off: two changes a round and six in three rounds. Counting calls instead
        // of changes would give nine.
        DTR(1);
        DTR(1);
        DTR(0);
    }
    RTS(1);
    k = counted();
    QCOMPARE(k.dsr, 6u);
    QCOMPARE(k.dcd, 6u);
    QCOMPARE(k.ri, 6u);
    QCOMPARE(k.cts, 1u);
    QCOMPARE(DSR(), 0);
    QCOMPARE(CTS(), 1);

    SENDBYTE('a');
    QCOMPARE(receive(1), QByteArray("a"));
    // Break holds the line at space: what is sent meanwhile never arrives.
    TXD(1);
    TXD(1); // still the same break
    for (int b : { 1, 2, 3 })
        SENDBYTE(b);
    QCOMPARE(receive(1, 100), QByteArray());
    TXD(0);
    SENDBYTE('b');
    QCOMPARE(receive(1), QByteArray("b"));
    TXD(1);
    TXD(0);
    k = counted();
    // Two breaks: the first was asked for twice without an end between, the second is the short
    // one just above. Starts are counted, not calls.
    QCOMPARE(k.brk, 2u);
    // Sent are a, 1, 2, 3 and b, which makes 5; the three sent during the break count here but
    // never arrive, so rx is 2.
    QCOMPARE(k.tx, 5u);
    QCOMPARE(k.rx, 2u);
    QCOMPARE(k.frame + k.parity + k.overrun + k.bufOverrun, 0u);

    // A short buffer gets what fits; the count is still all of them.
    uint32_t two[3] = { 0, 0, 77 };
    QCOMPARE(COMCOUNTERS(two, 2), 11);
    QCOMPARE(two[1], 6u);
    QCOMPARE(two[2], 77u);

    // Counted since Open: a new open starts from nothing.
    QCOMPARE(OPENCOM("COM4:9600,N,8,1"), 1);
    k = counted();
    QCOMPARE(k.dsr + k.tx + k.brk, 0u);
    CLOSECOM();
    QCOMPARE(counted().result, -1);
    qunsetenv("KIVOCOM_COM4");
}

void TestKivocom::ptyKeepsNoCounters()
{
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:9600,N,8,1"), 1);
    uint32_t c[11] = {};
    // 0 entries, not -1: the port is open, but its driver has no counters to give.
    QCOMPARE(COMCOUNTERS(c, 11), 0);
    // Nothing else changes: bytes both ways, lines inactive, the port open.
    pty.write("xy");
    QCOMPARE(receive(2), QByteArray("xy"));
    SENDBYTE('z');
    QCOMPARE(pty.read(1, 500), QByteArray("z"));
    QCOMPARE(CTS() | DSR() | RI() | DCD(), 0);
    QCOMPARE(COMSTATE(), 1);
    QCOMPARE(COMCOUNTERS(c, 11), 0);
}

// Plays three parts: the test run itself and two child modes, which the tests start from this same
// executable. The switches are looked at before Qt Test, which would reject them as unknown.
int main(int argc, char **argv)
{
    // The unprivileged half of permissionDenied: open as nobody, say why not.
    if (argc == 3 && std::strcmp(argv[1], "--open-as-nobody") == 0) {
        QCoreApplication app(argc, argv);
        // The group has to go first: once the user is no longer root, setgid would be refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        const int32_t ok = OPENCOM(argv[2]);
        std::printf("%d %s\n", ok, COMREASON());
        return 0;
    }
    // The child of noDescriptorsLeft: all but `free` descriptors taken, then open and close.
    if (argc == 3 && std::strcmp(argv[1], "--open-with-free-fds") == 0) {
        QCoreApplication app(argc, argv);
        // One open with descriptors to spare first: the sanitizers' first
        // checks of a type need a pipe of their own.
        if (OPENCOM("COM2:1200,N,8 ,2") != 1)
            return 3;
        CLOSECOM();
        // A low limit of 256 keeps the filling loop below short, however many descriptors the
        // system allows.
        rlimit lim { 256, 256 };
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
            return 2;
        std::vector<int> taken;
        // Opens until the table is full, then the next loop gives back the number asked for: with
        // 3, the open under test finds exactly three free.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
            taken.push_back(fd);
        for (int i = 0; i < std::atoi(argv[2]) && !taken.empty(); ++i) {
            ::close(taken.back());
            taken.pop_back();
        }
        const int32_t ok = OPENCOM("COM2:1200,N,8 ,2");
        std::printf("%d %s\n", ok, COMREASON());
        // Standard output is a pipe here and buffered; flushed now, the result is with the parent
        // even if the close crashes or hangs.
        std::fflush(stdout);
        CLOSECOM();
        for (int fd : taken)
            ::close(fd);
        std::printf("closed\n");
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestKivocom t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_kivocom.moc"
