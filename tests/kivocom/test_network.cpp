// The real library and the real window on network ports: ser2net in front
// of a pseudo-terminal, pyserial's RFC 2217 server over a loopback port, and
// scripted servers for what the others cannot show. Everything on 127.0.0.1.
// Where a check waits for a retry or a time-out, it drives the library's
// connection itself on short intervals.
#include "network/NetworkPort.h"
#include "support/LibraryCalls.h"
#include "support/NetServers.h"
#include "support/PtyPair.h"
#include "support/TimedConnection.h"
#include "support/WindowOnPort.h"
#include "text/TipText.h"
#include "window/KIVO_trm5.h"
#include <kivocom/kivocom.h>

#include <QHostInfo>
#include <QtTest>
#include <atomic>
#include <netinet/tcp.h>

namespace {

using kivocom::Connection;
using libcalls::reason;
using libcalls::receive;

QByteArray allBytes()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    return all;
}

void sendAll(const QByteArray &bytes)
{
    for (char c : bytes)
        SENDBYTE(uint8_t(c));
}

int speedOf(const PtyPair &pty)
{
    const termios t = pty.settings();
    return int(cfgetospeed(&t));
}

std::vector<uint32_t> counters()
{
    std::vector<uint32_t> c(KIVOCOM_COUNTERS);
    COMCOUNTERS(c.data(), int32_t(c.size()));
    return c;
}

// Short looks and retries; an unanswered DTR/RTS request soon counts as silence.
kivocom::Timing quickSilence()
{
    kivocom::Timing t = timed::quick();
    t.controlSilenceMs = 100;
    return t;
}

const QString noModemLines = QString::fromUtf8("beantwortet DTR/RTS nicht");

} // namespace

class TestNetwork : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        CLOSECOM();
        qunsetenv("KIVOCOM_COM2");
    }
    void opensWithItsSettings_data();
    void opensWithItsSettings();
    void allBytesBothWays_data();
    void allBytesBothWays();
    void serverRestarts();
    void closeEndsTheWait();
    void openFailures_data();
    void openFailures();
    void modemLinesFromTheServer();
    void linesComeBackWithTheServer();
    void lineErrorsAreCounted();
    void reconnectingKeepsTheWindowGoing();
    void windowOverSer2net();
    void connectingKeepsTheWindowAnswering_data();
    void connectingKeepsTheWindowAnswering();
    void aConnectThatFailsSaysWhyInTheWindow();
    void lookups_data();
    void lookups();
    void aNameIsLookedUp();
    void shortConnectionsKeepEveryByte();
    void nagleIsOff();
    void closeHandsOverWhatWaits();
    void quitHandsOverWhatWaits();
    void refusedSwitchShowsInTheTooltip();
};

void TestNetwork::opensWithItsSettings_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("twoStop");
    QTest::newRow("presets") << QByteArray("COM2:1200,N,8 ,2") << int(B1200) << true;
    QTest::newRow("fast, even parity") << QByteArray("COM2:115200,E,8,1") << int(B115200) << false;
}

void TestNetwork::opensWithItsSettings()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, speed);
    QFETCH(bool, twoStop);
    PtyPair pty;
    net::Ser2net server(pty.slave());
    QVERIFY(server.start());
    qputenv("KIVOCOM_COM2", server.url());
    timed::Library lib(quickSilence());
    QVERIFY2(lib.open(mode.constData()) == 1, qPrintable(lib.reason()));
    QVERIFY2(lib.reason().startsWith("COM2: " + server.url()), qPrintable(lib.reason()));
    QTRY_COMPARE_WITH_TIMEOUT(speedOf(pty), speed, 3000);
    const termios t = pty.settings();
    QCOMPARE((t.c_cflag & CSTOPB) != 0, twoStop);
    for (uint32_t line : { kivocom::LineCts, kivocom::LineDsr, kivocom::LineRi, kivocom::LineDcd })
        QCOMPARE(lib.c.line(line), 0);
    // A pty has no modem lines: ser2net leaves DTR/RTS unanswered, and the line says so.
    QTRY_VERIFY_WITH_TIMEOUT(lib.reason().contains(noModemLines), 3000);
    // The note is a line of its own: the first names the port, its origin and settings.
    const QString first = lib.reason().section('\n', 0, 0);
    QVERIFY2(first.startsWith("COM2: " + server.url() + " (KIVOCOM_COM2), ") && first.contains(" Baud, "),
        qPrintable(lib.reason()));
    // ser2net answers break on a pty: that says nothing about DTR and RTS.
    // Once a byte has gone out behind the requests and one has come back,
    // ser2net's answers to them have arrived.
    lib.c.setBreak(true);
    lib.c.setBreak(false);
    lib.c.send('x');
    QCOMPARE(pty.read(1, 3000), QByteArray("x"));
    pty.write("y");
    QCOMPARE(lib.receive(1), QByteArray("y"));
    QVERIFY2(lib.reason().contains(noModemLines), qPrintable(lib.reason()));
    const QString item = QString::fromUtf8(lib.c.device(2));
    QVERIFY(item.contains(server.url()));
    // "RFC 2217" is a name: a tooltip row never ends between its two words.
    QVERIFY2(!kivo::wrapTip(item).contains(QRegularExpression("RFC\\s*\n")), qPrintable(kivo::wrapTip(item)));
}

void TestNetwork::allBytesBothWays_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("rfc2217") << true;
    QTest::newRow("raw tcp") << false;
}

void TestNetwork::allBytesBothWays()
{
    QFETCH(bool, rfc2217);
    PtyPair pty;
    net::Ser2net server(pty.slave(), rfc2217);
    QVERIFY(server.start());
    qputenv("KIVOCOM_COM2", server.url());
    QVERIFY2(libcalls::open("COM2:115200,N,8,1") == 1, qPrintable(reason()));
    const QByteArray all = allBytes();
    sendAll(all);
    QCOMPARE(pty.read(256, 5000), all);
    QCOMPARE(pty.read(1, 200), QByteArray()); // 255 arrives once, nothing more
    pty.write(all);
    QCOMPARE(receive(256), all);
    QTest::qWait(100);
    QCOMPARE(INBUFFER(), 0u);
    if (rfc2217) {
        QVERIFY(reason().contains(server.url()));
    } else {
        // Raw TCP carries no settings: the line names none, and says why.
        QVERIFY2(reason().startsWith("COM2: " + server.url() + " (KIVOCOM_COM2)\n"), qPrintable(reason()));
        QVERIFY2(!reason().contains("Baud,") && reason().contains("Rohes TCP"), qPrintable(reason()));
    }
}

void TestNetwork::serverRestarts()
{
    PtyPair pty;
    net::Ser2net server(pty.slave());
    QVERIFY(server.start());
    qputenv("KIVOCOM_COM2", server.url());
    timed::Library lib(quickSilence());
    QVERIFY2(lib.open("COM2:19200,N,8,2") == 1, qPrintable(lib.reason()));
    lib.c.send('a');
    QCOMPARE(pty.read(1, 3000), QByteArray("a"));

    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(lib.is(Connection::Lost), 3000);
    // A server's loss says it is the connection that broke.
    QCOMPARE(lib.reason(),
        "COM2: " + server.url() + QString::fromUtf8(": Verbindung zum Server abgebrochen, warte auf seine Rückkehr"));
    QVERIFY(server.start(server.port()));
    QTRY_VERIFY_WITH_TIMEOUT(lib.is(Connection::Open), 3000);
    // ser2net opens the pty with its own 9600 again: the mode is restored.
    QTRY_COMPARE_WITH_TIMEOUT(speedOf(pty), int(B19200), 3000);
    // The server's device is still a pty: the note on DTR and RTS comes back too.
    QTRY_VERIFY2_WITH_TIMEOUT(lib.reason().contains(noModemLines), qPrintable(lib.reason()), 3000);
    lib.c.send(255);
    lib.c.send('b');
    QCOMPARE(pty.read(2, 3000),
        QByteArray("\xff"
                   "b"));
    pty.write("back");
    QCOMPARE(lib.receive(4), QByteArray("back"));
}

void TestNetwork::closeEndsTheWait()
{
    PtyPair pty;
    net::Ser2net server(pty.slave());
    QVERIFY(server.start());
    qputenv("KIVOCOM_COM2", server.url());
    timed::Library lib;
    const int retryMs = lib.timing.retryMs;
    QVERIFY2(lib.open("COM2:19200,N,8,1") == 1, qPrintable(lib.reason()));
    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(lib.is(Connection::Lost), 3000);
    QTest::qWait(5 * retryMs); // a few tries to connect again
    QElapsedTimer t;
    t.start();
    lib.c.close();
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(lib.is(Connection::Closed));
    // Nothing connects behind the closed port's back: a connection would
    // have ser2net set its 9600 on the pty, and this program its 19200.
    termios slow = pty.settings();
    cfsetospeed(&slow, B1200);
    cfsetispeed(&slow, B1200);
    QCOMPARE(::tcsetattr(pty.master(), TCSANOW, &slow), 0);
    QVERIFY(server.start(server.port()));
    QTest::qWait(20 * retryMs);
    QVERIFY(lib.is(Connection::Closed));
    QCOMPARE(speedOf(pty), int(B1200));
}

void TestNetwork::openFailures_data()
{
    QTest::addColumn<QString>("server"); // a netserver.py mode, "ser2net-raw", or empty
    QTest::addColumn<QByteArray>("address"); // PORT stands for the server's port
    QTest::addColumn<QString>("words");
    // How long the connect and the answers may take: short where none comes,
    // as shipped where the server answers and so ends the wait itself.
    QTest::addColumn<int>("limitMs");
    const QString bad = QString::fromUtf8("ist keine gültige Netzadresse");
    const int answers = kivocom::Timing().answerMs, none = 200;
    QTest::newRow("refused") << QString() << QByteArray("rfc2217://127.0.0.1:PORT")
                             << QString::fromUtf8("lehnt die Verbindung ab") << answers;
    QTest::newRow("name not found") << QString() << QByteArray("rfc2217://kivo-nowhere.invalid:3001")
                                    << QString::fromUtf8("den Rechner kivo-nowhere.invalid gibt es nicht") << answers;
    QTest::newRow("no port") << QString() << QByteArray("rfc2217://127.0.0.1") << bad << answers;
    QTest::newRow("port zero") << QString() << QByteArray("tcp://127.0.0.1:0") << bad << answers;
    QTest::newRow("port too big") << QString() << QByteArray("tcp://127.0.0.1:65536") << bad << answers;
    QTest::newRow("no host") << QString() << QByteArray("rfc2217://:3001") << bad << answers;
    QTest::newRow("ipv6 without brackets") << QString() << QByteArray("rfc2217://::1:3001") << bad << answers;
    QTest::newRow("junk after port") << QString() << QByteArray("rfc2217://127.0.0.1:3001/x") << bad << answers;
    QTest::newRow("silent server") << "silent" << QByteArray("rfc2217://127.0.0.1:PORT")
                                   << QString::fromUtf8("nimmt die Verbindung an, sagt aber nichts") << none;
    QTest::newRow("refuses the option") << "refuse" << QByteArray("rfc2217://127.0.0.1:PORT")
                                        << QString::fromUtf8("spricht kein RFC 2217") << answers;
    QTest::newRow("ser2net raw") << "ser2net-raw" << QByteArray("rfc2217://127.0.0.1:PORT")
                                 << QString::fromUtf8("nimmt die Verbindung an, sagt aber nichts") << none;
    QTest::newRow("a setting not confirmed")
        << "lowbaud" << QByteArray("rfc2217://127.0.0.1:PORT") << QString::fromUtf8("lehnt 9600 Baud ab") << answers;
    QTest::newRow("no answer to connect") << "stall" << QByteArray("rfc2217://127.0.0.1:PORT")
                                          << QString::fromUtf8("antwortet nicht auf den Verbindungsaufbau") << none;
    QTest::newRow("hangs up at once") << "hangup" << QByteArray("rfc2217://127.0.0.1:PORT")
                                      << QString::fromUtf8("hat die Verbindung beendet, bevor der Port offen war")
                                      << answers;
    QTest::newRow("a broken answer") << "malformed" << QByteArray("rfc2217://127.0.0.1:PORT")
                                     << QString::fromUtf8("beantwortet 8 Datenbits nicht in der Form, die RFC 2217")
                                     << answers;
}

void TestNetwork::openFailures()
{
    QFETCH(QString, server);
    QFETCH(QByteArray, address);
    QFETCH(QString, words);
    QFETCH(int, limitMs);
    PtyPair pty;
    std::unique_ptr<net::Scripted> scripted;
    std::unique_ptr<net::Ser2net> raw;
    net::RefusingPort refusing;
    quint16 port = refusing.port();
    if (server == "ser2net-raw") {
        raw = std::make_unique<net::Ser2net>(pty.slave(), false);
        QVERIFY(raw->start());
        port = raw->port();
    } else if (!server.isEmpty()) {
        scripted = std::make_unique<net::Scripted>(server);
        port = scripted->port();
        QVERIFY(port != 0);
    }
    address.replace("PORT", QByteArray::number(port));
    qputenv("KIVOCOM_COM2", address);
    kivocom::Timing timing = timed::quick();
    timing.connectMs = timing.answerMs = limitMs;
    timed::Library lib(timing);
    QElapsedTimer t;
    t.start();
    QVERIFY2(lib.open("COM2:9600,N,8,1") == 0, qPrintable(lib.reason()));
    // Where nothing answers, the port waits as long as it was told, far
    // less than the shipped limits.
    if (limitMs < kivocom::Timing().answerMs)
        QVERIFY2(t.elapsed() >= limitMs && t.elapsed() < limitMs + 2000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(lib.is(Connection::Closed));
    QVERIFY2(lib.reason().startsWith("COM2: " + address), qPrintable(lib.reason()));
    QVERIFY2(lib.reason().contains(words), qPrintable(lib.reason()));
    // Nothing goes anywhere after a failed open.
    lib.c.send('x');
    QCOMPARE(lib.c.waiting(), 0u);
}

void TestNetwork::modemLinesFromTheServer()
{
    net::Scripted server("loop");
    QVERIFY(server.port() != 0);
    qputenv("KIVOCOM_COM2", server.url());
    QVERIFY2(libcalls::open("COM2:1200,N,8,2") == 1, qPrintable(reason()));
    QTRY_COMPARE_WITH_TIMEOUT(CTS() | DSR(), 0, 3000); // Open drives both low
    RTS(1);
    QTRY_COMPARE_WITH_TIMEOUT(CTS(), 1, 3000);
    QCOMPARE(DSR(), 0);
    DTR(1);
    QTRY_COMPARE_WITH_TIMEOUT(DSR(), 1, 3000);
    RTS(0);
    QTRY_COMPARE_WITH_TIMEOUT(CTS(), 0, 3000);
    QCOMPARE(DSR(), 1);
    // The loop sends everything back, 255 included, through the escaping both ways.
    sendAll(allBytes());
    QCOMPARE(receive(256), allBytes());
    QVERIFY2(!reason().contains("beantwortet DTR/RTS nicht"), qPrintable(reason()));
    const auto c = counters();
    QVERIFY2(c[KIVOCOM_COUNT_CTS] >= 2 && c[KIVOCOM_COUNT_DSR] >= 1, "the changes of CTS and DSR are counted");
}

void TestNetwork::linesComeBackWithTheServer()
{
    auto server = std::make_unique<net::Scripted>("loop");
    const quint16 port = server->port();
    QVERIFY(port != 0);
    qputenv("KIVOCOM_COM2", server->url());
    timed::Library lib;
    const auto cts = [&] { return lib.c.line(kivocom::LineCts); };
    const auto dsr = [&] { return lib.c.line(kivocom::LineDsr); };
    QVERIFY2(lib.open("COM2:1200,N,8,2") == 1, qPrintable(lib.reason()));
    QTRY_COMPARE_WITH_TIMEOUT(cts() | dsr(), 0, 3000);
    lib.c.setDtr(true);
    QTRY_COMPARE_WITH_TIMEOUT(dsr(), 1, 3000);
    QCOMPARE(cts(), 0);
    server.reset();
    QTRY_VERIFY_WITH_TIMEOUT(lib.is(Connection::Lost), 3000);
    // A new loop starts with both of its lines on; the terminal's states win.
    server = std::make_unique<net::Scripted>("loop", port);
    QCOMPARE(server->port(), port);
    QTRY_VERIFY_WITH_TIMEOUT(lib.is(Connection::Open), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(dsr(), 1, 3000);
    // The loop tells its lines after the bytes it sends back: two round
    // trips behind the restored states, their news has arrived.
    for (const char *b : { "\xff", "b" }) {
        lib.c.send(uint8_t(*b));
        QCOMPARE(lib.receive(1), QByteArray(b));
    }
    QCOMPARE(cts(), 0);
    QCOMPARE(dsr(), 1);
}

void TestNetwork::lineErrorsAreCounted()
{
    net::Scripted server("lineerrors");
    QVERIFY(server.port() != 0);
    qputenv("KIVOCOM_COM2", server.url());
    QVERIFY2(libcalls::open("COM2:9600,E,7,1") == 1, qPrintable(reason()));
    QCOMPARE(counters(), std::vector<uint32_t>(KIVOCOM_COUNTERS, 0));
    QCOMPARE(SENDTAKEN('E'), int32_t(KIVOCOM_TO_SERVER));
    QTRY_COMPARE_WITH_TIMEOUT(DCD(), 1, 3000);
    QCOMPARE(RI(), 1);
    QCOMPARE(CTS() | DSR(), 0);
    const auto c = counters();
    QCOMPARE(c[KIVOCOM_COUNT_OVERRUN], 1u); // overrun
    QCOMPARE(c[KIVOCOM_COUNT_PARITY], 2u); // parity
    QCOMPARE(c[KIVOCOM_COUNT_FRAME], 3u); // framing
    QCOMPARE(c[KIVOCOM_COUNT_BREAK], 4u); // break
    QCOMPARE(c[KIVOCOM_COUNT_TX], 1u); // one byte sent
    // DCD and RI came on once each (counted just after the lines show it); CTS and DSR never moved.
    QTRY_COMPARE_WITH_TIMEOUT(counters()[KIVOCOM_COUNT_DCD], 1u, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(counters()[KIVOCOM_COUNT_RI], 1u, 3000);
    QCOMPARE(counters()[KIVOCOM_COUNT_CTS] + counters()[KIVOCOM_COUNT_DSR], 0u);
}

void TestNetwork::reconnectingKeepsTheWindowGoing()
{
    // The server drops the connection, then accepts new ones and never answers.
    net::Scripted server("lineerrors");
    QVERIFY(server.port() != 0);
    qputenv("KIVOCOM_COM2", server.url());
    // The answers may take longer than the whole look: a retry that waited
    // for them would stop the event loop for the rest of it. Far longer
    // than the wait for "closed" below, too, so only Close can end the connect.
    constexpr int kLookMs = 800;
    kivocom::Timing timing = timed::quick();
    timing.answerMs = 10 * kLookMs;
    timed::Library lib(timing);
    QVERIFY2(lib.open("COM2:9600,N,8,1") == 1, qPrintable(lib.reason()));
    lib.c.send('D');
    QTRY_VERIFY_WITH_TIMEOUT(lib.is(Connection::Lost), 3000);
    QElapsedTimer t;
    t.start();
    qint64 last = 0, longest = 0;
    while (t.elapsed() < kLookMs) {
        QTest::qWait(10);
        longest = std::max(longest, t.elapsed() - last);
        last = t.elapsed();
    }
    QVERIFY2(longest < kLookMs / 2, qPrintable(QString::number(longest)));
    QVERIFY(lib.is(Connection::Lost));
    t.restart();
    lib.c.close(); // in the middle of a connect that waits for answers
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(lib.is(Connection::Closed));
    QVERIFY2(server.said("closed", 3000), "the connect in progress ends with Close");
}

void TestNetwork::windowOverSer2net()
{
    PtyPair pty;
    net::Ser2net server(pty.slave());
    QVERIFY(server.start());
    qputenv("KIVOCOM_COM2", server.url());
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(w.Open, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(
        w.Success->text() == QString::fromUtf8("COM2 geöffnet"), qPrintable(w.Success->toolTip()), 5000);
    QVERIFY2(w.Success->toolTip().contains(server.url()), qPrintable(w.Success->toolTip()));

    QTest::keyClicks(w.MemoTextOut, "kivo");
    QTest::keyClick(w.MemoTextOut, Qt::Key_Return);
    QCOMPARE(pty.read(5, 3000), QByteArray("KIVO\r"));
    QTest::keyClicks(w.MemoBinOut, "255");
    QTest::keyClick(w.MemoBinOut, Qt::Key_Return);
    QCOMPARE(pty.read(1, 3000), QByteArray("\xff"));
    QCOMPARE(pty.read(1, 200), QByteArray());

    pty.write("A\r\nB\xff");
    QTRY_COMPARE_WITH_TIMEOUT(w.MemoBinIn->line(0), QString("65 13 10 66 255 "), 3000);
    QCOMPARE(w.MemoTextIn->line(0), QString("A\r"));

    // RESET: 255, 13, 82 with their pauses, as on a local port.
    clickReset(w, pty.master(), 10, 150);
    w.CloseClick();
}

namespace {

// How long the event loop went without turning while `during` ran its
// course: a timer of ms that must fire, and the longest gap between its turns.
template <typename Done> qint64 longestHold(Done done, int ms = 5)
{
    QElapsedTimer t;
    t.start();
    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, t.elapsed() - last);
        last = t.elapsed();
    });
    tick.start(ms);
    while (!done())
        QTest::qWait(1);
    return std::max(longest, t.elapsed() - last);
}

} // namespace

void TestNetwork::connectingKeepsTheWindowAnswering_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("accepts and stays silent") << "silent";
    QTest::newRow("the connect never completes") << "stall";
}

void TestNetwork::connectingKeepsTheWindowAnswering()
{
    QFETCH(QString, server);
    net::Scripted scripted(server);
    QVERIFY(scripted.port() != 0);
    qputenv("KIVOCOM_COM2", scripted.url());
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(w.Open, Qt::LeftButton);
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 verbinde…"));
    QVERIFY2(
        w.Success->toolTip().contains(QString::fromUtf8("verbinde mit dem Server")), qPrintable(w.Success->toolTip()));
    // Far inside the shipped limits (3 s for answers, 5 s for a connect) the
    // loop keeps turning and the window keeps saying it connects.
    QElapsedTimer look;
    look.start();
    const qint64 held = longestHold([&] { return look.elapsed() >= 600; });
    QVERIFY2(held < 300, qPrintable(QString::number(held)));
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 verbinde…"));
    QCOMPARE(COMSTATE(), int32_t(KIVOCOM_CONNECTING));
    t.restart();
    QTest::mouseClick(w.Close, Qt::LeftButton);
    QVERIFY2(t.elapsed() < 500, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(COMSTATE(), int32_t(KIVOCOM_CLOSED));
    QCOMPARE(w.Success->text(), QString::fromUtf8("geschlossen"));
    if (server == "silent")
        QVERIFY2(scripted.said("closed", 3000), "Close ends the connection it was making");
    // Nothing connects behind the closed port's back.
    QTest::qWait(200);
    QCOMPARE(COMSTATE(), int32_t(KIVOCOM_CLOSED));
}

void TestNetwork::aConnectThatFailsSaysWhyInTheWindow()
{
    net::Scripted scripted("silent");
    QVERIFY(scripted.port() != 0);
    qputenv("KIVOCOM_COM2", scripted.url());
    TForm1 w;
    w.show();
    QTest::mouseClick(w.Open, Qt::LeftButton);
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 verbinde…"));
    // The shipped wait for answers, then the window's words for a failed Open.
    QTRY_COMPARE_WITH_TIMEOUT(w.Success->text(), QString("COM Error"), 3000 + 5000);
    QVERIFY2(w.Success->toolTip().contains(QString::fromUtf8("nimmt die Verbindung an, sagt aber nichts")),
        qPrintable(w.Success->toolTip()));
    QCOMPARE(COMSTATE(), int32_t(KIVOCOM_CLOSED));
}

namespace {

// A name service the test answers for: at once, or never.
class StandInResolver : public kivocom::Resolver {
public:
    enum Answer { Never, Found, NotFound, Unreachable };
    explicit StandInResolver(Answer a) : answer_(a) { }
    int start(const QString &host, std::function<void(const QHostInfo &)> done) override
    {
        asked = host;
        const int id = ++ids_;
        if (answer_ == Never)
            return id;
        QHostInfo info(id);
        info.setHostName(host);
        if (answer_ == Found)
            info.setAddresses({ QHostAddress(QHostAddress::LocalHost) });
        else
            info.setError(answer_ == NotFound ? QHostInfo::HostNotFound : QHostInfo::UnknownError);
        done(info);
        return id;
    }
    void abandon(int id) override { abandoned = id; }

    std::atomic<int> abandoned { 0 };
    QString asked;

private:
    Answer answer_;
    std::atomic<int> ids_ { 0 };
};

} // namespace

void TestNetwork::lookups_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<bool>("closeFirst");
    QTest::addColumn<QString>("words"); // empty: the port opens
    const int shipped = kivocom::Timing().connectMs;
    QTest::newRow("never answers, Close ends it") << int(StandInResolver::Never) << shipped << true << QString();
    QTest::newRow("never answers, the connect's time ends it")
        << int(StandInResolver::Never) << 300 << false
        << QString::fromUtf8(
               "der Name kivo-lookup.test lässt sich gerade nicht auflösen (der Namensdienst antwortet nicht");
    QTest::newRow("name service unreachable")
        << int(StandInResolver::Unreachable) << shipped << false
        << QString::fromUtf8("der Name kivo-lookup.test lässt sich gerade nicht auflösen");
    QTest::newRow("no such name") << int(StandInResolver::NotFound) << shipped << false
                                  << QString::fromUtf8("den Rechner kivo-lookup.test gibt es nicht");
    QTest::newRow("found") << int(StandInResolver::Found) << shipped << false << QString();
}

void TestNetwork::lookups()
{
    QFETCH(int, answer);
    QFETCH(int, connectMs);
    QFETCH(bool, closeFirst);
    QFETCH(QString, words);
    net::Scripted server("loop");
    QVERIFY(server.port() != 0);
    StandInResolver resolver { StandInResolver::Answer(answer) };
    kivocom::NetAddress address;
    address.host = "kivo-lookup.test";
    address.port = server.port();
    kivocom::Timing timing;
    timing.connectMs = connectMs;
    kivocom::LineMode mode;
    std::string why;
    QVERIFY(kivocom::parseMode("COM2:9600,N,8,1", mode, why));
    auto port = std::make_unique<kivocom::NetworkPort>(
        address, "rfc2217://kivo-lookup.test", timing, kivocom::kQueueBound, resolver);
    QElapsedTimer t;
    t.start();
    port->start(mode);
    QVERIFY2(t.elapsed() < 50, qPrintable(QString::number(t.elapsed())));
    if (closeFirst) {
        const qint64 held = longestHold([&] { return t.elapsed() >= 300; });
        QVERIFY2(held < 150, qPrintable(QString::number(held)));
        QVERIFY(port->connecting());
        t.restart();
        port->close();
        QVERIFY2(t.elapsed() < 200, qPrintable(QString::number(t.elapsed())));
        // The port's thread says so itself, perhaps just after Close returned.
        QTRY_COMPARE_WITH_TIMEOUT(resolver.abandoned.load(), 1, 3000);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!port->connecting(), 5000);
    QCOMPARE(resolver.asked, QString("kivo-lookup.test"));
    const kivocom::Failure f = port->startFailure();
    if (words.isEmpty()) {
        QVERIFY2(!f, kivocom::describe(f).c_str());
        QVERIFY(!port->gone());
        return;
    }
    QVERIFY(port->gone());
    const QString said = QString::fromStdString(kivocom::describe(f));
    QVERIFY2(said.contains(words), qPrintable(said));
}

void TestNetwork::aNameIsLookedUp()
{
    // localhost may name ::1 first, where nothing listens: the next address is tried.
    net::Scripted server("loop");
    QVERIFY(server.port() != 0);
    qputenv("KIVOCOM_COM2", "rfc2217://localhost:" + QByteArray::number(server.port()));
    QVERIFY2(libcalls::open("COM2:9600,N,8,1") == 1, qPrintable(reason()));
    SENDBYTE('n');
    QCOMPARE(receive(1), QByteArray("n"));
}

void TestNetwork::shortConnectionsKeepEveryByte()
{
    // Each connection answers the settings, sends its line and hangs up, well
    // before the next look or retry.
    net::Scripted server("short");
    QVERIFY(server.port() != 0);
    qputenv("KIVOCOM_COM2", server.url());
    timed::Library lib;
    QCOMPARE(lib.c.open("COM2:9600,N,8,1"), 1);
    QByteArray got;
    constexpr int kLines = 30;
    QElapsedTimer t;
    t.start();
    while (!got.contains(QByteArray("line ") + QByteArray::number(kLines) + "\r\n") && t.elapsed() < 20000) {
        lib.c.state();
        while (lib.c.waiting() != 0)
            got.append(char(lib.c.read()));
        QTest::qWait(2);
    }
    lib.c.close();
    while (lib.c.waiting() != 0)
        got.append(char(lib.c.read()));
    QByteArray want;
    const QList<QByteArray> lines = got.split('\n');
    for (int n = 1; n <= kLines; ++n)
        want += QByteArray("line ") + QByteArray::number(n) + "\r\n";
    QVERIFY2(got.startsWith(want), got.constData());
    QVERIFY2(lines.size() >= kLines, got.constData());
}

namespace {

// The TCP_NODELAY of this process's connection to port on 127.0.0.1; -1 when there is none.
int noDelayTowards(quint16 port)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const int fd = name.toInt();
        sockaddr_storage peer {};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.ss_family != AF_INET)
            continue;
        if (ntohs(reinterpret_cast<sockaddr_in *>(&peer)->sin_port) != port)
            continue;
        int on = 0;
        socklen_t size = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0)
            return -1;
        return on;
    }
    return -1;
}

} // namespace

void TestNetwork::nagleIsOff()
{
    net::Scripted server("loop");
    QVERIFY(server.port() != 0);
    qputenv("KIVOCOM_COM2", server.url());
    QVERIFY2(libcalls::open("COM2:9600,N,8,1") == 1, qPrintable(reason()));
    QCOMPARE(noDelayTowards(server.port()), 1);
    CLOSECOM();
    QTRY_COMPARE_WITH_TIMEOUT(noDelayTowards(server.port()), -1, 3000);
}

namespace {

// Sends to COM2 until the line takes no more (the system's buffers and the
// port's queue are full: a server that does not read yet): how many bytes
// it took.
qint64 fillTheLine()
{
    TIMEOUTS(0);
    const QRegularExpression unsent(QStringLiteral("nicht gesendet: (\\d+) Byte"));
    qint64 sent = 0;
    for (;;) {
        for (int i = 0; i < 4096; ++i, ++sent)
            SENDBYTE(int32_t('a' + sent % 26));
        const QRegularExpressionMatch m = unsent.match(libcalls::reason());
        if (m.hasMatch())
            return sent - m.captured(1).toLongLong();
        if (sent > (qint64(64) << 20))
            return -1;
    }
}

} // namespace

void TestNetwork::closeHandsOverWhatWaits()
{
    net::Scripted server("slow");
    QVERIFY(server.port() != 0);
    qputenv("KIVOCOM_COM2", "tcp://127.0.0.1:" + QByteArray::number(server.port()));
    QVERIFY2(libcalls::open("COM2:9600,N,8,1") == 1, qPrintable(reason()));
    const qint64 taken = fillTheLine();
    QVERIFY(taken > 0);
    QElapsedTimer t;
    t.start();
    CLOSECOM();
    QVERIFY2(t.elapsed() < 200, qPrintable(QString::number(t.elapsed())));
    server.tell("read");
    QVERIFY2(server.said("got " + QByteArray::number(taken), 10000), "every byte the line took reaches the server");
}

void TestNetwork::quitHandsOverWhatWaits()
{
    net::Scripted server("slow");
    QVERIFY(server.port() != 0);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KIVOCOM_COM2", "tcp://127.0.0.1:" + QString::number(server.port()));
    env.insert("KIVO_QUIT_WITH_BYTES", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    // The child says how much the line took as it quits; the server reads from then on.
    QVERIFY(child.waitForReadyRead(20000));
    const QByteArray taken = child.readLine().trimmed();
    server.tell("read");
    QVERIFY2(taken.toLongLong() > 0, taken.constData());
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(server.said("got " + taken, 10000), "every byte the line took reaches the server");
}

void TestNetwork::refusedSwitchShowsInTheTooltip()
{
    net::Scripted server("refusedtr");
    QVERIFY(server.port() != 0);
    qputenv("KIVOCOM_COM2", server.url());
    TForm1 w;
    w.show();
    w.RTSsel->setChecked(true);
    w.DTRsel->setChecked(true);
    QTest::mouseClick(w.Open, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.Success->text(), QString::fromUtf8("COM2 geöffnet"), 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(w.Success->toolTip().contains(QString::fromUtf8("Der Server lehnt DTR ein ab.")),
        qPrintable(w.Success->toolTip()), 3000);
    QVERIFY2(!w.Success->toolTip().contains("RTS"), qPrintable(w.Success->toolTip()));
    // Once the server takes DTR off as asked, nothing is refused any more.
    w.DTRsel->setChecked(false);
    QTRY_VERIFY2_WITH_TIMEOUT(
        !w.Success->toolTip().contains(QString::fromUtf8("lehnt")), qPrintable(w.Success->toolTip()), 3000);
    w.CloseClick();
}

namespace {

// The child of quitHandsOverWhatWaits: opens COM2, queues bytes for a slow
// server and ends the application at once.
int quitWithBytes(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (libcalls::open("COM2:9600,N,8,1") != 1)
        return 2;
    std::printf("%lld\n", static_cast<long long>(fillTheLine()));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("KIVO_QUIT_WITH_BYTES"))
        return quitWithBytes(argc, argv);
    QApplication app(argc, argv);
    TestNetwork tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_network.moc"
