// The real library on real pseudo-terminals and on its loopback port.
#include "support/LibraryCalls.h"
#include "support/Measure.h"
#include "support/PtyPair.h"
#include "support/TimedConnection.h"
#include <kivocom/kivocom.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryFile>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <grp.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

using kivocom::Connection;
using libcalls::reason;
using libcalls::receive;

namespace {

// The environment in which a child of the test finds COM2 at device.
QProcessEnvironment withCom2(const QString &device)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KIVOCOM_COM2", device);
    return env;
}

} // namespace

class TestKivocom : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { CLOSECOM(); }
    void numbersProgramsRelyOn();
    void everyCallWithNoPortOpen();
    void opensPtyWithItsSettings_data();
    void opensPtyWithItsSettings();
    void bytesBothWays();
    void bulkReadAgainstPerByte_data();
    void bulkReadAgainstPerByte();
    void refusedSettings();
    void openFailures_data();
    void openFailures();
    void busyDevice();
    void permissionDenied();
    void lockGoesWithTheProcess();
    void farEndHangsUp();
    void strangerOnTheSameNumber_data();
    void strangerOnTheSameNumber();
    void deviceComesBack();
    void unsentWhenTheLineStalls();
    void sendTakenSaysWhatLeft();
    void openAgainWhileTheBoardSends();
    void busyNamesTheHolder();
    void errnoWords();
    void errnoWordsFromAnyThread();
    void loopbackPort();
    void reopenKeepsOldBytes();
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
    for (int free = 0; free <= 12; ++free) {
        QProcess child;
        child.setProcessEnvironment(withCom2(pty.slave()));
        child.start(QCoreApplication::applicationFilePath(), { "--open-with-free-fds", QString::number(free) });
        const bool finished = child.waitForFinished(10000);
        if (!finished)
            child.kill();
        QVERIFY2(finished, qPrintable(QString("the open with %1 descriptors free hangs").arg(free)));
        const QStringList out = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
        QVERIFY2(out.size() >= 2 && out[1] == "closed", qPrintable(out.join(" | ")));
        const QString why = out[0].mid(2);
        if (out[0].startsWith("1 ")) {
            ++opened;
            continue;
        }
        QVERIFY2(out[0].startsWith("0 "), qPrintable(out[0]));
        QVERIFY2(why.contains("dieses Programm hat keine Dateideskriptoren mehr frei"), qPrintable(why));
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
    timed::Library lib;
    QCOMPARE(lib.c.open("COM2:115200,N,8,1"), 1);
    const size_t total = size_t(24) << 20;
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
                    pollfd p { pty.master(), POLLOUT, 0 };
                    ::poll(&p, 1, 50);
                }
            }
            done += n;
        }
    });
    // Ends the writer also when a check below fails.
    const std::unique_ptr<void, std::function<void(void *)>> join(&stop, [&](void *) {
        stop = true;
        writer.join();
    });
    const double rssBefore = usage::rssMb();
    // Held: the reader fills its buffer and then takes nothing more, over
    // many of its idle wake-ups.
    // (qWait, not qWaitFor: Qt's own read path reads only while events are
    // processed.)
    const int stillMs = 10 * lib.timing.readerIdleMs;
    const auto held = [&](size_t at, qint64 stillFor) { return at >= kivocom::kQueueBound && stillFor >= stillMs; };
    size_t heldAt = 0;
    QElapsedTimer still, limit;
    still.start();
    limit.start();
    while (!held(heldAt, still.elapsed()) && limit.elapsed() < 3000) {
        QTest::qWait(5);
        if (written != heldAt) {
            heldAt = written;
            still.restart();
        }
    }
    QVERIFY2(held(heldAt, still.elapsed()), qPrintable(QString("%1 bytes taken, still taking").arg(heldAt)));
    QVERIFY2(heldAt < size_t(8) << 20, qPrintable(QString("%1 bytes taken while held").arg(heldAt)));
    QVERIFY2(usage::rssMb() - rssBefore < 24, qPrintable(QString("RSS grew by %1 MB").arg(usage::rssMb() - rssBefore)));

    // Read again: everything comes, in order; a loss ends the wait as soon
    // as nothing more arrives.
    size_t got = 0, wrong = 0;
    QElapsedTimer idle;
    idle.start();
    while (got < total && idle.elapsed() < 3000) {
        if (lib.c.waiting() == 0) {
            QTest::qWait(1);
            continue;
        }
        while (lib.c.waiting() != 0) {
            if (uint8_t(lib.c.read()) != pattern(got))
                ++wrong;
            ++got;
        }
        idle.restart();
    }
    QCOMPARE(got, total);
    QCOMPARE(wrong, size_t(0));
    QCOMPARE(lib.c.waiting(), 0u);
}

void TestKivocom::describesEachCom()
{
    PtyPair pty;
    qputenv("KIVOCOM_COM5", "loopback");
    qputenv("KIVOCOM_COM6", pty.slave().toLocal8Bit());
    qputenv("KIVOCOM_COM7", "/dev/kivo-no-such-tty");
    qunsetenv("KIVOCOM_COM42");
    QCOMPARE(
        QString(COMDEVICE(5)), QString::fromUtf8("COM5: Rückschleife im Speicher (loopback); gesetzt in KIVOCOM_COM5"));
    QCOMPARE(QString(COMDEVICE(6)), QString::fromUtf8("COM6: %1; gesetzt in KIVOCOM_COM6").arg(pty.slave()));
    QCOMPARE(QString(COMDEVICE(7)),
        QString::fromUtf8("COM7: /dev/kivo-no-such-tty (nicht vorhanden); gesetzt in KIVOCOM_COM7"));
    // Windows has a COM42 of its own, listed or not.
    QCOMPARE(QString(COMDEVICE(42)),
        KIVO_WINDOWS_FILES ? QString("COM42: COM42 (nicht vorhanden); Windows-Schnittstelle")
                           : QString::fromUtf8("COM42: kein Gerät"));
    QCOMPARE(QString(COMDEVICE(0)), QString::fromUtf8("COM0: kein Gerät"));
    for (const char *v : { "KIVOCOM_COM5", "KIVOCOM_COM6", "KIVOCOM_COM7" })
        qunsetenv(v);
}

// A program built against an earlier header compares COMSTATE with 0, 1 and
// 2 and reads the counters by position: the names keep those numbers.
void TestKivocom::numbersProgramsRelyOn()
{
    const std::pair<const char *, std::pair<int, int>> numbers[] = {
        { "closed", { KIVOCOM_CLOSED, 0 } },
        { "open", { KIVOCOM_OPEN, 1 } },
        { "lost", { KIVOCOM_LOST, 2 } },
        { "CTS changes", { KIVOCOM_COUNT_CTS, 0 } },
        { "DSR changes", { KIVOCOM_COUNT_DSR, 1 } },
        { "RI changes", { KIVOCOM_COUNT_RI, 2 } },
        { "DCD changes", { KIVOCOM_COUNT_DCD, 3 } },
        { "bytes received", { KIVOCOM_COUNT_RX, 4 } },
        { "bytes sent", { KIVOCOM_COUNT_TX, 5 } },
        { "framing errors", { KIVOCOM_COUNT_FRAME, 6 } },
        { "parity errors", { KIVOCOM_COUNT_PARITY, 7 } },
        { "UART overruns", { KIVOCOM_COUNT_OVERRUN, 8 } },
        { "buffer overruns", { KIVOCOM_COUNT_BUF_OVERRUN, 9 } },
        { "breaks", { KIVOCOM_COUNT_BREAK, 10 } },
        { "how many counters", { KIVOCOM_COUNTERS, 11 } },
    };
    for (const auto &[name, n] : numbers)
        QVERIFY2(n.first == n.second, name);
}

void TestKivocom::everyCallWithNoPortOpen()
{
    CLOSECOM();
    QCOMPARE(COMSTATE(), KIVOCOM_CLOSED);
    TIMEOUTS(2);
    SENDBYTE(65);
    DTR(1);
    RTS(1);
    TXD(1);
    TXD(0);
    QCOMPARE(INBUFFER(), 0u);
    QCOMPARE(READBYTE(), 0);
    uint8_t none[4] = { 9, 9, 9, 9 };
    QCOMPARE(READBYTES(none, 4), 0u);
    QCOMPARE(none[0], uint8_t(9));
    QCOMPARE(READBYTES(nullptr, 4), 0u);
    QCOMPARE(CTS() | DSR() | RI() | DCD(), 0);
    DELAY(1);
    DELAY(-5);
    uint32_t counts[KIVOCOM_COUNTERS] = {};
    QCOMPARE(COMCOUNTERS(counts, KIVOCOM_COUNTERS), -1);
    QCOMPARE(COMCOUNTERS(nullptr, 0), -1);
    CLOSECOM();
    // And after a failed open.
    QCOMPARE(OPENCOM("COM2:1200,X,8 ,2"), 0);
    QVERIFY2(reason().contains(QString::fromUtf8("Parität „X“")), qPrintable(reason()));
    SENDBYTE(1);
    QCOMPARE(INBUFFER(), 0u);
    QCOMPARE(COMSTATE(), KIVOCOM_CLOSED);
}

void TestKivocom::opensPtyWithItsSettings_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("twoStop");
    QTest::newRow("presets") << QByteArray("COM2:1200,N,8 ,2") << int(B1200) << true;
    QTest::newRow("fast, one stop") << QByteArray("COM2:115200,N,8,1") << int(B115200) << false;
    // A pty keeps neither parity nor 7 bits; the open still succeeds there.
    QTest::newRow("parity on a pty") << QByteArray("COM2:9600,E,7,1") << int(B9600) << false;
    QTest::newRow("a million") << QByteArray("COM2:1000000,N,8,1") << int(B1000000) << false;
}

void TestKivocom::opensPtyWithItsSettings()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, speed);
    QFETCH(bool, twoStop);
    if (KIVO_WINDOWS_FILES && mode.contains(",E,7,"))
        QSKIP("Windows files: no pseudo-terminals there, every port holds parity");
    if (KIVO_UNIX_FILES && mode.contains(",E,7,"))
        QSKIP("Other-Unix files: no pty check from the slave side, so every setting is checked");
    PtyPair pty;
    QVERIFY(pty.ok());
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM(mode.constData()), 1);
    QCOMPARE(COMSTATE(), KIVOCOM_OPEN);
    QVERIFY2(reason().contains(pty.slave()), qPrintable(reason()));
    const termios t = pty.settings();
    QCOMPARE(int(cfgetospeed(&t)), speed);
    QCOMPARE((t.c_cflag & CSTOPB) != 0, twoStop);
    QCOMPARE(CTS() | DSR() | RI() | DCD(), 0); // no modem lines on a pty
    // What the pty does not carry is said, not claimed.
    const bool narrow = mode.contains(",E,7,");
    QCOMPARE(
        reason().contains(QString::fromUtf8("Pseudo-Terminal: Parität und Datenbits werden nicht übertragen")), narrow);
    QCOMPARE(reason().contains(", E, 7"), false);
}

void TestKivocom::bytesBothWays()
{
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:115200,N,8,1"), 1);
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
    SENDBYTE(0x141); // only the low byte goes out
    QCOMPARE(pty.read(1, 500), QByteArray("A"));
}

void TestKivocom::bulkReadAgainstPerByte_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("max");
    QTest::newRow("nothing came") << 0 << 4096;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("one byte, room for more") << 1 << 65536;
    QTest::newRow("more than the bound, by sevens") << 1000 << 7;
    QTest::newRow("a pty's buffer, in one") << 4096 << 4096;
    QTest::newRow("a window piece and some") << 65536 + 3 << 65536;
    QTest::newRow("past the queue's bound") << int(kivocom::kQueueBound) + 4097 << 100000;
}

// READBYTES hands out what READBYTE would, byte for byte, never more than
// asked for; the two mix in the order the bytes came.
void TestKivocom::bulkReadAgainstPerByte()
{
    QFETCH(int, size);
    QFETCH(int, max);
    PtyPair pty;
    QVERIFY(pty.ok());
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:115200,N,8,1"), 1);
    QByteArray sent(size, '\0');
    uint32_t x = 2463534242u;
    for (char &c : sent) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    std::atomic<qint64> written { 0 };
    const auto takeInBulk = [&] {
        QByteArray got;
        // Where a full piece is asked for, what waits is let grow past one
        // first: a taker as fast as the line never finds a piece waiting.
        constexpr qint64 kPtyHolds = qint64(128) * 1024;
        const qint64 enough = std::min<qint64>(size, max + kPtyHolds);
        if (size >= 2 * max && !QTest::qWaitFor([&] { return written.load() >= enough; }, 10000))
            return QByteArray("the board wrote too little");
        std::vector<uint8_t> buf(size_t(max) + 1, 0xA5);
        // The board writes all the while: a call that hands out nothing for
        // two seconds ends the take.
        QElapsedTimer quiet;
        quiet.start();
        bool full = false;
        while (got.size() < size && quiet.elapsed() < 2000) {
            const uint32_t n = READBYTES(buf.data(), uint32_t(max));
            if (n > uint32_t(max) || buf[size_t(max)] != 0xA5)
                return QByteArray("past the bound");
            full = full || n == uint32_t(max);
            got.append(reinterpret_cast<const char *>(buf.data()), qsizetype(n));
            if (n == 0)
                QTest::qWait(2);
            else
                quiet.restart();
        }
        if (size >= 2 * max && !full)
            return QByteArray("never a full piece");
        return got;
    };
    for (const bool bulk : { true, false }) {
        std::atomic<bool> stop { false };
        written = 0;
        std::thread board([&] { pty.write(sent, stop, written); });
        const QByteArray got = bulk ? takeInBulk() : receive(size, 10000);
        stop = true;
        board.join();
        QCOMPARE(got.size(), sent.size());
        QVERIFY2(got == sent, bulk ? "READBYTES" : "READBYTE");
    }
    // An empty queue: nothing is written, and the per-byte calls agree.
    QTest::qWait(20);
    uint8_t b = 0x5A;
    QCOMPARE(READBYTES(&b, 1), 0u);
    QCOMPARE(b, uint8_t(0x5A));
    QCOMPARE(INBUFFER(), 0u);
    // Mixed: the per-byte call takes the first, the bulk call the rest.
    pty.write("abc");
    QTRY_COMPARE(INBUFFER(), 3u);
    QCOMPARE(READBYTE(), int('a'));
    uint8_t two[8] = {};
    QCOMPARE(READBYTES(two, 0), 0u);
    QCOMPARE(READBYTES(two, 8), 2u);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(two), 2), QByteArray("bc"));
}

void TestKivocom::refusedSettings()
{
    if (KIVO_WINDOWS_FILES)
        QSKIP("Windows files: Windows sends 1.5 stop bits");
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:1200,N,8,1.5"), 0);
    QVERIFY2(reason().contains(pty.slave() + " lehnt 1,5 Stoppbits ab"), qPrintable(reason()));
    QCOMPARE(COMSTATE(), KIVOCOM_CLOSED);
}

void TestKivocom::openFailures_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("device"); // for KIVOCOM_COM3, empty: unset
    QTest::addColumn<QString>("words");
    QTest::newRow("missing") << QByteArray("COM3:1200,N,8,1") << QByteArray("/dev/kivo-no-such-tty")
                             << QString::fromUtf8("existiert nicht (Gerät anschließen oder den Pfad in "
                                                  "KIVOCOM_COM3 berichtigen)");
    QTest::newRow("plain file") << QByteArray("COM3:1200,N,8,1") << QByteArray("@file")
                                << QString::fromUtf8("ist kein serielles Gerät");
    QTest::newRow("unmapped") << QByteArray("COM42:1200,N,8,1") << QByteArray()
                              << QString::fromUtf8("kein Gerät für diese Nummer");
    QTest::newRow("zero") << QByteArray("COM0:1200,N,8,1") << QByteArray() << "die Nummern beginnen bei 1";
    QTest::newRow("negative") << QByteArray("COM-7:1200,N,8 ,2") << QByteArray() << "die Nummern beginnen bei 1";
    QTest::newRow("bad mode") << QByteArray("COM3:fast,N,8,1") << QByteArray("loopback") << "Baudrate";
    QTest::newRow("baud too large") << QByteArray("COM3:99999999999,N,8,1") << QByteArray("loopback")
                                    << QString::fromUtf8("Baudrate „99999999999“ ist zu groß");
    QTest::newRow("link loop") << QByteArray("COM3:1200,N,8,1") << QByteArray("@loop")
                               << QString::fromUtf8("zu viele symbolische Verknüpfungen hintereinander");
    QTest::newRow("path too long") << QByteArray("COM3:1200,N,8,1") << QByteArray("/tmp/" + QByteArray(300, 'x'))
                                   << QString::fromUtf8("Pfad oder Name zu lang");
}

void TestKivocom::openFailures()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, device);
    QFETCH(QString, words);
    if (KIVO_WINDOWS_FILES && (device == "@loop" || device.size() > 300))
        QSKIP("Windows files: links and POSIX path limits are not Windows's");
    if (KIVO_WINDOWS_FILES && mode.startsWith("COM42:"))
        words = QString::fromUtf8("COM42 existiert nicht"); // Windows has a COM42 of its own
    QTemporaryFile file;
    QVERIFY(file.open());
    if (device == "@file")
        device = file.fileName().toLocal8Bit();
    QTemporaryDir dir;
    if (device == "@loop") {
        QVERIFY(QFile::link(dir.filePath("a"), dir.filePath("b")) && QFile::link(dir.filePath("b"), dir.filePath("a")));
        device = dir.filePath("a").toLocal8Bit();
    }
    if (device.isEmpty())
        qunsetenv("KIVOCOM_COM3");
    else
        qputenv("KIVOCOM_COM3", device);
    QCOMPARE(OPENCOM(mode.constData()), 0);
    QVERIFY2(reason().contains(words), qPrintable(reason()));
    QVERIFY2(!reason().contains("Systemfehler"), qPrintable(reason()));
    QVERIFY(!reason().contains('\n'));
    QCOMPARE(COMSTATE(), KIVOCOM_CLOSED);
    qunsetenv("KIVOCOM_COM3");
}

void TestKivocom::busyDevice()
{
    PtyPair pty;
    QSerialPort other;
    other.setPortName(pty.slave());
    QVERIFY(other.open(QIODevice::ReadWrite));
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:1200,N,8 ,2"), 0);
    if (KIVO_WINDOWS_FILES || KIVO_UNIX_FILES) { // only Linux names the holder
        QVERIFY2(reason().contains("ist belegt: ein anderes Programm hat es"), qPrintable(reason()));
    } else {
        QVERIFY2(
            reason().contains("ist belegt: " + QCoreApplication::applicationName().left(15)), qPrintable(reason()));
        QVERIFY2(reason().contains(QString("pid %1").arg(QCoreApplication::applicationPid())), qPrintable(reason()));
    }
    other.close();
    QCOMPARE(OPENCOM("COM2:1200,N,8 ,2"), 1);
}

void TestKivocom::permissionDenied()
{
    if (KIVO_WINDOWS_FILES)
        QSKIP("Windows files: no file modes or groups on a port there");
    PtyPair pty;
    const QByteArray slave = pty.slave().toLocal8Bit();
    QString why;
    if (::geteuid() == 0) {
        // Root opens anything: ask an unprivileged child instead.
        QVERIFY(::chmod(slave.constData(), 0600) == 0);
        QProcess child;
        child.setProcessEnvironment(withCom2(pty.slave()));
        child.start(QCoreApplication::applicationFilePath(), { "--open-as-nobody", "COM2:1200,N,8 ,2" });
        QVERIFY(child.waitForFinished(10000));
        why = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    } else {
        QVERIFY(::chmod(slave.constData(), 0) == 0);
        qputenv("KIVOCOM_COM2", slave);
        QCOMPARE(OPENCOM("COM2:1200,N,8 ,2"), 0);
        why = reason();
    }
    QVERIFY2(why.contains("Zugriff verweigert"), qPrintable(why));
    struct stat st { };
    QVERIFY(::stat(slave.constData(), &st) == 0);
    const struct group *g = ::getgrgid(st.st_gid);
    QVERIFY2(why.contains(QString("Gruppe %1").arg(g ? g->gr_name : "?")), qPrintable(why));
    QVERIFY2(why.contains(st.st_gid == 0 ? "einen Administrator bitten" : "usermod -aG"), qPrintable(why));
}

namespace {

// The lock files of serial devices that name process pid.
QStringList locksOf(qint64 pid)
{
    QStringList found;
    for (const QString &dir : { QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/etc/locks"),
             QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"), QDir::tempPath() })
        for (const QFileInfo &f : QDir(dir).entryInfoList({ QStringLiteral("LCK..*") }, QDir::Files)) {
            QFile lock(f.filePath());
            if (lock.open(QIODevice::ReadOnly) && lock.readLine(32).trimmed().toLongLong() == pid)
                found << f.filePath();
        }
    return found;
}

} // namespace

void TestKivocom::lockGoesWithTheProcess()
{
    if (KIVO_WINDOWS_FILES)
        QSKIP("Windows files: no lock files there");
    PtyPair pty;
    QProcess child;
    child.setProcessEnvironment(withCom2(pty.slave()));
    child.start(QCoreApplication::applicationFilePath(), { "--hold-and-quit", "COM2:1200,N,8 ,2" });
    QVERIFY(child.waitForReadyRead(10000));
    QCOMPARE(child.readLine().trimmed(), QByteArray("1"));
    const QStringList held = locksOf(child.processId());
    QVERIFY2(!held.isEmpty(), "the open port holds a lock file");
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitCode(), 0);
    for (const QString &file : held)
        QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
}

void TestKivocom::farEndHangsUp()
{
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:1200,N,8 ,2"), 1);
    pty.write("last words");
    QTest::qWait(50);
    pty.hangUp();

    const double before = usage::cpuSeconds();
    QElapsedTimer t;
    t.start();
    QVERIFY(QTest::qWaitFor([] { return COMSTATE() == KIVOCOM_LOST; }, 2000));
    QTest::qWait(500);
    const double used = (usage::cpuSeconds() - before) / (double(t.elapsed()) / 1000.0);
    QVERIFY2(used < 0.5, qPrintable(QString("CPU share while the device is gone: %1").arg(used)));

    // What came before the hang-up is still there; every call goes on working.
    QCOMPARE(receive(10, 200), QByteArray("last words"));
    SENDBYTE(65);
    QCOMPARE(INBUFFER(), 0u);
    QCOMPARE(CTS() | DSR() | RI() | DCD(), 0);
    DTR(1);
    QVERIFY2(reason().contains(QString::fromUtf8("verloren, warte auf seine Rückkehr")), qPrintable(reason()));
    QVERIFY2(reason().endsWith(QString::fromUtf8("(seit Open nicht gesendet: 1 Byte, während das Gerät fehlte)")),
        qPrintable(reason()));
    for (int i = 0; i < 14; ++i)
        SENDBYTE(66);
    QVERIFY2(reason().endsWith(QString::fromUtf8("(seit Open nicht gesendet: 15 Bytes, während das Gerät fehlte)")),
        qPrintable(reason()));
    CLOSECOM();
    QCOMPARE(COMSTATE(), KIVOCOM_CLOSED);
}

// A pseudo-terminal whose number the kernel hands out again, as far as it
// does within a few tries; the others taken meanwhile go with it.
struct SameNumber {
    explicit SameNumber(const QString &path)
    {
        pty = std::make_unique<PtyPair>();
        while (pty->slave() != path && others.size() < 20) {
            others.push_back(std::move(pty));
            pty = std::make_unique<PtyPair>();
        }
    }
    bool same(const QString &path) const { return pty->slave() == path; }
    std::unique_ptr<PtyPair> pty;
    std::vector<std::unique_ptr<PtyPair>> others;
};

void TestKivocom::strangerOnTheSameNumber_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("the pty itself") << false;
    QTest::newRow("a link left dangling") << true;
}

// The board dies; another program gets its pty number. That program is not the board.
void TestKivocom::strangerOnTheSameNumber()
{
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    auto board = std::make_unique<PtyPair>();
    const QString number = board->slave();
    const QString path = throughLink ? dir.filePath("kivo-term") : number;
    if (throughLink)
        QVERIFY(QFile::link(number, path));
    qputenv("KIVOCOM_COM2", path.toLocal8Bit());
    timed::Library lib;
    const int retryMs = lib.timing.retryMs;
    QCOMPARE(lib.c.open("COM2:1200,N,8 ,2"), 1);
    board->release();
    QVERIFY(QTest::qWaitFor([&] { return lib.is(Connection::Lost); }, 2000));
    SameNumber stranger(number);
    stranger.pty->makeRaw();
    // Several tries of the retry, the stranger writing meanwhile.
    stranger.pty->write("not the board");
    QTest::qWait(10 * retryMs);
    QVERIFY(lib.is(Connection::Lost));
    QVERIFY2(lib.reason().contains(QString::fromUtf8("verloren, warte auf seine Rückkehr")), qPrintable(lib.reason()));
    lib.c.send('k');
    QCOMPARE(stranger.pty->read(1, 5 * retryMs), QByteArray());
    QCOMPARE(lib.receive(1, 5 * retryMs), QByteArray());
    // Not held by the library: the stranger's own program opens it.
    QSerialPort other;
    other.setPortName(stranger.pty->slave());
    QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    other.close();
    if (!stranger.same(number))
        qWarning("the pty number was not handed out again; checked without it");
    lib.c.close();
    QVERIFY(lib.is(Connection::Closed));
}

// A link made anew (socat restarted with link=) names the board again.
void TestKivocom::deviceComesBack()
{
    if (KIVO_WINDOWS_FILES)
        QSKIP("Windows files: a port comes back by its USB serial number, no link tells it");
    QTemporaryDir dir;
    const QString link = dir.filePath("kivo-term");
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(pty->slave(), link));
    qputenv("KIVOCOM_COM2", link.toLocal8Bit());
    timed::Library lib;
    const int retryMs = lib.timing.retryMs;
    QCOMPARE(lib.c.open("COM2:1200,N,8 ,2"), 1);
    pty->hangUp();
    QVERIFY(QTest::qWaitFor([&] { return lib.is(Connection::Lost); }, 2000));
    pty = std::make_unique<PtyPair>();
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(pty->slave(), link));
    // Back at one of the next tries.
    QElapsedTimer t;
    t.start();
    QVERIFY(QTest::qWaitFor([&] { return lib.is(Connection::Open); }, 2000));
    QVERIFY2(t.elapsed() < qint64(retryMs) * 50, qPrintable(QString::number(t.elapsed())));
    const termios tio = pty->settings();
    QCOMPARE(int(cfgetospeed(&tio)), int(B1200)); // the same mode again
    QVERIFY((tio.c_cflag & CSTOPB) != 0);
    lib.c.send('k');
    QCOMPARE(pty->read(1), QByteArray("k"));
    pty->write("back");
    QCOMPARE(lib.receive(4), QByteArray("back"));

    // Close ends the waiting.
    pty->hangUp();
    QVERIFY(QTest::qWaitFor([&] { return lib.is(Connection::Lost); }, 2000));
    lib.c.close();
    pty = std::make_unique<PtyPair>();
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(pty->slave(), link));
    QTest::qWait(10 * retryMs);
    QVERIFY(lib.is(Connection::Closed));
}

void TestKivocom::loopbackPort()
{
    qputenv("KIVOCOM_COM4", "loopback");
    QCOMPARE(OPENCOM("COM4:9600,E,7,1"), 1);
    QVERIFY2(reason().contains("loopback"), qPrintable(reason()));
    QCOMPARE(CTS() | DSR() | RI() | DCD(), 0); // DTR and RTS start low
    for (int b : { 1, 2, 255 })
        SENDBYTE(b);
    QCOMPARE(receive(3), QByteArray("\x01\x02\xff"));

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

void TestKivocom::reopenKeepsOldBytes()
{
    qputenv("KIVOCOM_COM4", "loopback");
    QCOMPARE(OPENCOM("COM4:9600,N,8,1"), 1);
    SENDBYTE(7);
    // Open on the open port: what it received comes first.
    QCOMPARE(OPENCOM("COM4:9600,N,8,1"), 1);
    SENDBYTE(8);
    QCOMPARE(receive(2), QByteArray("\x07\x08"));
    // After Close the next Open starts afresh.
    SENDBYTE(9);
    CLOSECOM();
    QCOMPARE(OPENCOM("COM4:9600,N,8,1"), 1);
    QCOMPARE(INBUFFER(), 0u);
    qunsetenv("KIVOCOM_COM4");
}

namespace {
// COMCOUNTERS' answer by name.
struct Counted {
    int32_t result = 0;
    uint32_t cts = 0, dsr = 0, ri = 0, dcd = 0, rx = 0, tx = 0, frame = 0, parity = 0, overrun = 0, bufOverrun = 0,
             brk = 0;
};
Counted counted()
{
    uint32_t c[KIVOCOM_COUNTERS];
    std::fill(std::begin(c), std::end(c), 0xdeadbeefu);
    Counted k;
    k.result = COMCOUNTERS(c, KIVOCOM_COUNTERS);
    if (k.result == KIVOCOM_COUNTERS) {
        k.cts = c[KIVOCOM_COUNT_CTS], k.dsr = c[KIVOCOM_COUNT_DSR], k.ri = c[KIVOCOM_COUNT_RI];
        k.dcd = c[KIVOCOM_COUNT_DCD], k.rx = c[KIVOCOM_COUNT_RX], k.tx = c[KIVOCOM_COUNT_TX];
        k.frame = c[KIVOCOM_COUNT_FRAME], k.parity = c[KIVOCOM_COUNT_PARITY], k.overrun = c[KIVOCOM_COUNT_OVERRUN];
        k.bufOverrun = c[KIVOCOM_COUNT_BUF_OVERRUN], k.brk = c[KIVOCOM_COUNT_BREAK];
    }
    return k;
}
} // namespace

void TestKivocom::loopbackCountsLikeAPlug()
{
    qputenv("KIVOCOM_COM4", "loopback");
    QCOMPARE(OPENCOM("COM4:9600,N,8,1"), 1);
    Counted k = counted();
    QCOMPARE(k.result, KIVOCOM_COUNTERS);
    QCOMPARE(k.cts + k.dsr + k.ri + k.dcd + k.rx + k.tx + k.brk, 0u);

    // DTR drives DSR, DCD and RI: each switch is one change of each; a switch
    // to the state it already has changes nothing.
    for (int i = 0; i < 3; ++i) {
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
    QCOMPARE(k.brk, 2u);
    QCOMPARE(k.tx, 5u);
    QCOMPARE(k.rx, 2u);
    QCOMPARE(k.frame + k.parity + k.overrun + k.bufOverrun, 0u);

    // A short buffer gets what fits; the count is still all of them.
    uint32_t two[3] = { 0, 0, 77 };
    QCOMPARE(COMCOUNTERS(two, 2), KIVOCOM_COUNTERS);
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
    uint32_t c[KIVOCOM_COUNTERS] = {};
    QCOMPARE(COMCOUNTERS(c, KIVOCOM_COUNTERS), 0);
    // Nothing else changes: bytes both ways, lines inactive, the port open.
    pty.write("xy");
    QCOMPARE(receive(2), QByteArray("xy"));
    SENDBYTE('z');
    QCOMPARE(pty.read(1, 500), QByteArray("z"));
    QCOMPARE(CTS() | DSR() | RI() | DCD(), 0);
    QCOMPARE(COMSTATE(), KIVOCOM_OPEN);
    QCOMPARE(COMCOUNTERS(c, KIVOCOM_COUNTERS), 0);
}

// The far end stops reading: what the line does not take within the
// time-out is counted while the port stays open, and the count is exact.
// Each byte SENDTAKEN calls taken is at the far end; the one it calls not
// taken is not, and goes once sent again after the far end read.
void TestKivocom::sendTakenSaysWhatLeft()
{
    QCOMPARE(SENDTAKEN('a'), int32_t(KIVOCOM_NOT_TAKEN)); // no port
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:115200,N,8,1"), 1);
    QCOMPARE(SENDTAKEN('A'), int32_t(KIVOCOM_TAKEN));
    QCOMPARE(pty.read(1, 500), QByteArray("A"));
    TIMEOUTS(1);
    auto pattern = [](int i) { return char(i % 251); };
    int taken = 0;
    int32_t last = KIVOCOM_TAKEN;
    // A byte called taken that waited the time-out ends the filling too.
    for (bool quick = true; quick && taken < 300000; ++taken) {
        QElapsedTimer took;
        took.start();
        if ((last = SENDTAKEN(pattern(taken))) != KIVOCOM_TAKEN)
            break;
        quick = took.elapsed() < 90;
    }
    QCOMPARE(last, int32_t(KIVOCOM_NOT_TAKEN));
    // It stays the caller's to send again: no byte lost.
    QVERIFY2(!QString::fromUtf8(COMREASON()).contains(QString::fromUtf8("nicht gesendet")), COMREASON());
#ifdef KIVO_QT_READ_PATH
    QSKIP("On Qt's read path QSerialPort holds what the line has not taken yet in its own buffer and writes it "
          "from the event loop, which this test does not run while it reads the far end");
#endif
    QByteArray got = pty.read(taken, 2000);
    QCOMPARE(SENDTAKEN(pattern(taken)), int32_t(KIVOCOM_TAKEN));
    ++taken;
    got += pty.read(taken - got.size(), 1000);
    got += pty.read(1, 300); // and nothing more
    QCOMPARE(int(got.size()), taken);
    for (int i = 0; i < taken; ++i)
        if (got[i] != pattern(i))
            QFAIL(qPrintable(QStringLiteral("byte %1 differs").arg(i)));
    CLOSECOM();
    QCOMPARE(SENDTAKEN('B'), int32_t(KIVOCOM_NOT_TAKEN));
}

void TestKivocom::unsentWhenTheLineStalls()
{
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:115200,N,8,1"), 1);
    const QString openLine = reason();
    static const QRegularExpression words(QString::fromUtf8(
        R"(^ \(seit Open nicht gesendet: (\d+) Bytes?, d(ie|as) die Leitung nicht rechtzeitig annahm\)$)"));
    const auto unsent = [&] {
        const QRegularExpressionMatch m = words.match(reason().mid(openLine.size()));
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    };
    auto pattern = [](int i) { return char(i % 251); };
    // Bytes go at once while the pty has room; once it is full each waits
    // the time-out, then counts.
    constexpr int kTenths = 1;
    TIMEOUTS(kTenths);
    int sent = 0;
    // A byte the line did not take and that goes uncounted costs a
    // time-out each: fifty of them end the filling.
    QElapsedTimer filling;
    filling.start();
    while (sent < 300000 && unsent() < 4 && filling.elapsed() < qint64(kTenths) * 100 * 50)
        SENDBYTE(pattern(sent++));
    QCOMPARE(COMSTATE(), KIVOCOM_OPEN);
    QVERIFY2(unsent() >= 4, qPrintable(reason()));
    const int counted = unsent();
    // What went out arrives in order; it and what was counted are all that
    // was sent: nothing more comes within a few of the time-outs.
    QByteArray got = pty.read(sent - counted, 1000);
    got += pty.read(1, 3 * kTenths * 100);
#ifdef KIVO_QT_READ_PATH
    QEXPECT_FAIL("",
        "QSerialPort takes a stalled byte back only with clear(Output), which also drops what the "
        "driver still held",
        Abort);
#endif
    QCOMPARE(int(got.size()), sent - counted);
    int at = 0;
    for (char c : got) {
        while (at < sent && pattern(at) != c)
            ++at;
        QVERIFY2(at++ < sent, "a byte out of order");
    }
}

// Open pressed again and again while the board sends: every byte arrives, in order.
void TestKivocom::openAgainWhileTheBoardSends()
{
    PtyPair pty;
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:115200,N,8,1"), 1);
    const int total = 40000, kOpens = 12;
    auto pattern = [](int i) { return uint8_t((i * 13 + i / 256) & 0xff); };
    std::atomic<bool> stop { false };
    // In small pieces as a board sends, a little at a time.
    std::thread board([&] {
        uint8_t piece[115];
        for (int done = 0; done < total && !stop;) {
            const int n = std::min<int>(sizeof piece, total - done);
            for (int i = 0; i < n; ++i)
                piece[i] = pattern(done + i);
            pty.write(QByteArray(reinterpret_cast<const char *>(piece), n), stop);
            done += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::unique_ptr<void, std::function<void(void *)>> join(&stop, [&](void *) {
        stop = true;
        board.join();
    });
    // Twelve Opens spread evenly over the bytes; a loss ends the wait once
    // nothing more arrives while the board sends every few milliseconds.
    QByteArray got;
    QElapsedTimer quiet;
    quiet.start();
    int opens = 0;
    while (got.size() < total && quiet.elapsed() < 2000) {
        QTest::qWait(20);
        if (opens < kOpens && got.size() >= (opens + 1) * total / (kOpens + 1)) {
            // Some bytes still wait in the queue, others in the port.
            for (uint32_t n = INBUFFER() / 2; n > 0; --n)
                got.append(char(READBYTE()));
            QCOMPARE(OPENCOM("COM2:115200,N,8,1"), 1);
            ++opens;
        }
        const qsizetype before = got.size();
        while (INBUFFER() != 0)
            got.append(char(READBYTE()));
        if (got.size() != before)
            quiet.restart();
    }
    QCOMPARE(opens, kOpens);
    QCOMPARE(int(got.size()), total);
    for (int i = 0; i < total; ++i)
        if (uint8_t(got[i]) != pattern(i))
            QFAIL(qPrintable(QString("byte %1 is %2, not %3").arg(i).arg(uint8_t(got[i])).arg(pattern(i))));
}

// A second window holds the port; the far end keeps the slave open too.
// The one named is the window.
void TestKivocom::busyNamesTheHolder()
{
    if (KIVO_WINDOWS_FILES || KIVO_UNIX_FILES)
        QSKIP("Only Linux names the holder");
    PtyPair pty;
    const int farEnd = ::open(pty.slave().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(farEnd >= 0);
    const std::unique_ptr<void, std::function<void(void *)>> closeFarEnd(&pty, [&](void *) { ::close(farEnd); });
    // And another program that merely has it open.
    QProcess bystander;
    bystander.setStandardInputFile(pty.slave());
    bystander.start("sleep", { "60" });
    QVERIFY(bystander.waitForStarted());
    const std::unique_ptr<void, std::function<void(void *)>> endBystander(&bystander, [&](void *) {
        bystander.kill();
        bystander.waitForFinished();
    });
    QProcess window;
    window.setProcessEnvironment(withCom2(pty.slave()));
    window.start(QCoreApplication::applicationFilePath(), { "--hold", "COM2:1200,N,8 ,2" });
    QVERIFY(window.waitForReadyRead(10000));
    QCOMPARE(window.readLine().trimmed(), QByteArray("1"));
    qputenv("KIVOCOM_COM2", pty.slave().toLocal8Bit());
    QCOMPARE(OPENCOM("COM2:1200,N,8 ,2"), 0);
    const QString holder
        = QString("%1 (pid %2)").arg(QCoreApplication::applicationName().left(15)).arg(window.processId());
    QVERIFY2(reason().contains(QString::fromUtf8("ist belegt: ") + holder + " hat es geöffnet"), qPrintable(reason()));
    window.closeWriteChannel();
    QVERIFY(window.waitForFinished(10000));
    QCOMPARE(OPENCOM("COM2:1200,N,8 ,2"), 1);
}

void TestKivocom::errnoWords()
{
    QCOMPARE(QString::fromUtf8(COMERRNOTEXT(EROFS)), QString::fromUtf8("Dateisystem nur lesbar"));
    QCOMPARE(QString::fromUtf8(COMERRNOTEXT(EPERM)), QString::fromUtf8("Vorgang nicht erlaubt"));
    QCOMPARE(QString::fromUtf8(COMERRNOTEXT(ELOOP)),
        QString::fromUtf8("zu viele symbolische Verknüpfungen hintereinander (wohl eine Schleife)"));
    QCOMPARE(QString::fromUtf8(COMERRNOTEXT(ENAMETOOLONG)), QString::fromUtf8("Pfad oder Name zu lang"));
    QCOMPARE(QString::fromUtf8(COMERRNOTEXT(EHOSTUNREACH)), QString::fromUtf8("Rechner nicht erreichbar"));
    QCOMPARE(QString::fromUtf8(COMERRNOTEXT(ENETUNREACH)), QString::fromUtf8("Netz nicht erreichbar"));
    QCOMPARE(QString::fromUtf8(COMERRNOTEXT(4000)), QString::fromUtf8("Systemfehler 4000"));
}

// The session log's writer words its file errors while the window asks the
// port for its reason: neither may change the other's words.
void TestKivocom::errnoWordsFromAnyThread()
{
    qputenv("KIVOCOM_COM4", "loopback");
    QCOMPARE(OPENCOM("COM4:9600,N,8,1"), 1);
    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> writers;
    writers.reserve(4);
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            const std::string unknown = "Systemfehler " + std::to_string(5000 + t);
            while (!stop) {
                const char *mine = COMERRNOTEXT(5000 + t);
                const char *known = COMERRNOTEXT(ENOSPC);
                if (unknown != mine || std::strcmp(known, "kein Platz mehr auf dem Datenträger") != 0)
                    ++wrong;
            }
        });
    QElapsedTimer clock;
    clock.start();
    const std::string loopback = COMREASON();
    for (int i = 0; clock.elapsed() < 300; ++i) {
        if (loopback != COMREASON())
            ++wrong;
        COMDEVICE(4 + i % 3);
    }
    stop = true;
    for (std::thread &t : writers)
        t.join();
    QCOMPARE(wrong.load(), 0);
    CLOSECOM();
    qunsetenv("KIVOCOM_COM4");
}

int main(int argc, char **argv)
{
    // The unprivileged half of permissionDenied: open as nobody, say why not.
    if (argc == 3 && std::strcmp(argv[1], "--open-as-nobody") == 0) {
        QCoreApplication app(argc, argv);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        const int32_t ok = OPENCOM(argv[2]);
        std::printf("%d %s\n", ok, COMREASON());
        return 0;
    }
    // The second window of busyNamesTheHolder: open, say so, hold until
    // stdin closes; with --hold-and-quit the program then ends with the port open.
    if (argc == 3 && (std::strcmp(argv[1], "--hold") == 0 || std::strcmp(argv[1], "--hold-and-quit") == 0)) {
        QCoreApplication app(argc, argv);
        std::printf("%d\n", OPENCOM(argv[2]));
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) { }
        if (std::strcmp(argv[1], "--hold") == 0)
            CLOSECOM();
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
        rlimit lim { 256, 256 };
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
            return 2;
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
            taken.push_back(fd);
        for (int i = 0; i < std::atoi(argv[2]) && !taken.empty(); ++i) {
            ::close(taken.back());
            taken.pop_back();
        }
        const int32_t ok = OPENCOM("COM2:1200,N,8 ,2");
        std::printf("%d %s\n", ok, COMREASON());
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
