// The Telnet/RFC 2217 parser and the network address form, without a network.
#include "core/NetAddress.h"
#include "network/Telnet.h"

#include <QtTest>

using namespace kivocom;
using namespace kivocom::telnet;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes each callback as text into one list, so a comparison checks the order between different
// kinds of event as well as their values.
struct Seen : Client::Events {
    QStringList said;
    void answer(uint8_t command, uint32_t value) override { said << QString("answer %1 %2").arg(command).arg(value); }
    void lineState(uint8_t bits) override { said << QString("line %1").arg(bits); }
    void modemState(uint8_t bits) override { said << QString("modem %1").arg(bits); }
    void comPort(bool agreed) override { said << (agreed ? "comport yes" : "comport no"); }
};

// What one run produced: payload for the application, bytes to send back to the server, and the
// events in order.
struct Parsed {
    Bytes data, out;
    QStringList said;
};

// Fed whole, or one byte at a time: the parser keeps its place between calls.
Parsed parse(const Bytes &in, bool byteByByte, bool started = true)
{
    Client c(true);
    Bytes hello;
    // The opening requests go into a buffer of their own, so p.out holds only what the parser
    // sends in reply to the input.
    if (started)
        c.start(hello);
    Parsed p;
    Seen ev;
    if (byteByByte)
        for (uint8_t b : in)
            c.feed(&b, 1, p.data, p.out, ev);
    else
        c.feed(in.data(), in.size(), p.data, p.out, ev);
    p.said = ev.said;
    return p;
}

} // namespace

Q_DECLARE_METATYPE(Bytes)

class TestTelnet : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void overlongSubnegotiationIsDropped();
    void encodes();
    void addresses_data();
    void addresses();
};

// Each row gives the raw input, then the three results expected from it: payload, reply bytes and
// events.
void TestTelnet::parses_data()
{
    QTest::addColumn<Bytes>("in");
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<Bytes>("out");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("data, 255 doubled") << Bytes { 1, IAC, IAC, 2 } << Bytes { 1, 255, 2 } << Bytes {} << QStringList {};
    // These confirm what start() already asked for. Replying to a confirmation could set off an
    // endless exchange, so out must stay empty; only the Com Port option raises an event.
    QTest::newRow("agreement to our requests needs no reply") << Bytes { IAC, DO, OptBinary, IAC, WILL, OptBinary, IAC,
        DO, OptComPort } << Bytes {} << Bytes {} << QStringList { "comport yes" };
    QTest::newRow("refused option") << Bytes { IAC, DONT, OptComPort } << Bytes {} << Bytes {}
                                    << QStringList { "comport no" };
    // DO is refused with WONT and WILL with DONT, one reply per request and in the same order.
    QTest::newRow("unwanted options are declined")
        << Bytes { IAC, DO, OptEcho, IAC, WILL, OptEcho, IAC, DO, 24 } << Bytes {}
        << Bytes { IAC, WONT, OptEcho, IAC, DONT, OptEcho, IAC, WONT, 24 } << QStringList {};
    // Server codes lie 100 above the client's, so 101 is reported as 1. The doubled 255 counts
    // once: the value bytes 0, 1, 255, 0 are 0x0001FF00, or 130816.
    QTest::newRow("baud answer, a 255 in the value") << Bytes { IAC, SB, OptComPort, 101, 0, 1, IAC, IAC, 0, IAC, SE }
                                                     << Bytes {} << Bytes {} << QStringList { "answer 1 130816" };
    // 103 becomes answer 3, while 107 and 106 go to the modem and line callbacks, 0x30 showing as
    // 48. The payload around the subnegotiations comes out joined.
    QTest::newRow("settings and notifications") << Bytes { 'a', IAC, SB, OptComPort, 103, 3, IAC, SE, 'b', IAC, SB,
        OptComPort, 107, 0x30, IAC, SE, IAC, SB, OptComPort, 106, 0x06, IAC,
        SE } << Bytes { 'a', 'b' } << Bytes {} << QStringList { "answer 3 3", "modem 48", "line 6" };
    // A baud answer with no value and an empty subnegotiation must raise no event, and the data
    // after them must still get through.
    QTest::newRow("commands without data are skipped")
        << Bytes { IAC, NOP, 'x', IAC, 249, IAC, SB, OptComPort, 101, IAC, SE, IAC, SB, IAC, SE, 'y' }
        << Bytes { 'x', 'y' } << Bytes {} << QStringList {};
    // Inside a subnegotiation only IAC or SE may follow IAC. Here 'z' is swallowed as the command
    // byte, the unfinished modem state is not reported, and 'q' is payload again.
    QTest::newRow("a broken subnegotiation ends at its IAC")
        << Bytes { IAC, SB, OptComPort, 107, 0x10, IAC, 'z', 'q' } << Bytes { 'q' } << Bytes {} << QStringList {};
    // Codes 0 and 8 lie below 100, so they raise no event and do not leak into the payload.
    QTest::newRow("the server's own requests are not answers") << Bytes { IAC, SB, OptComPort, 0, 'k', IAC, SE, IAC, SB,
        OptComPort, 8, IAC, SE } << Bytes {} << Bytes {} << QStringList {};
}

void TestTelnet::parses()
{
    QFETCH(Bytes, in);
    QFETCH(Bytes, data);
    QFETCH(Bytes, out);
    QFETCH(QStringList, said);
    // Single bytes split every IAC pair and subnegotiation across calls, so state kept only within
    // one feed() would show up here.
    for (bool byteByByte : { false, true }) {
        const Parsed p = parse(in, byteByByte);
        QCOMPARE(p.data, data);
        QCOMPARE(p.out, out);
        QCOMPARE(p.said, said);
    }
}

void TestTelnet::overlongSubnegotiationIsDropped()
{
    Bytes in { IAC, SB, OptComPort, 107 };
    // Ten times the limit. The whole subnegotiation has to vanish: a truncated one would show as
    // "modem 16", and its excess bytes would show up in data. The 'k' and the 0x20 after it prove
    // the parser is back in step.
    in.insert(in.end(), 10 * Client::kMaxSub, 0x10);
    in.insert(in.end(), { IAC, SE, 'k', IAC, SB, OptComPort, 107, 0x20, IAC, SE });
    const Parsed p = parse(in, false);
    QCOMPARE(p.data, Bytes { 'k' });
    QCOMPARE(p.said, QStringList { "modem 32" });
}

void TestTelnet::encodes()
{
    Bytes out;
    // 255 must be doubled or the server would take it for IAC; 13 goes out alone, with nothing
    // added after it.
    Client::data(255, out);
    Client::data(13, out);
    QCOMPARE(out, (Bytes { 255, 255, 13 }));
    out.clear();
    // The value goes out in 4 bytes, highest first: 0, 1, 255, 0. The 255 is doubled inside the
    // subnegotiation too, so five bytes lie between the command and IAC SE.
    Client::command(SetBaud, 0x0001ff00, 4, out);
    QCOMPARE(out, (Bytes { IAC, SB, OptComPort, SetBaud, 0, 1, 255, 255, 0, IAC, SE }));
    out.clear();
    Client::command(SetControl, CtlDtrOn, 1, out);
    QCOMPARE(out, (Bytes { IAC, SB, OptComPort, SetControl, CtlDtrOn, IAC, SE }));
    out.clear();
    // Built with false, the client may still send other opening requests; only WILL for the Com
    // Port option must be absent.
    Client c(false);
    c.start(out);
    const Bytes request { IAC, WILL, OptComPort };
    QVERIFY2(std::search(out.begin(), out.end(), request.begin(), request.end()) == out.end(),
        "no Com Port request without rfc2217");
}

// For rows that fail, host holds a piece of the German error text instead, and the rfc2217 and
// port columns are not compared.
void TestTelnet::addresses_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<QByteArray>("host"); // or a word of the reason
    QTest::addColumn<int>("port");
    QTest::newRow("name") << QByteArray("rfc2217://lab-pi:3001") << true << true << QByteArray("lab-pi") << 3001;
    QTest::newRow("ipv4, raw") << QByteArray("tcp://192.168.1.20:4000") << true << false << QByteArray("192.168.1.20")
                               << 4000;
    // The brackets only mark where the address ends; the host is stored without them.
    QTest::newRow("ipv6") << QByteArray("rfc2217://[::1]:3001") << true << true << QByteArray("::1") << 3001;
    // The scheme is matched without regard to case, the host keeps its spelling, and 65535 is the
    // highest port accepted.
    QTest::newRow("scheme in capitals") << QByteArray("RFC2217://Lab.local:65535") << true << true
                                        << QByteArray("Lab.local") << 65535;
    QTest::newRow("no port") << QByteArray("rfc2217://lab-pi") << false << true << QByteArray("Port fehlt") << 0;
    QTest::newRow("empty port") << QByteArray("tcp://lab-pi:") << false << true << QByteArray("Port fehlt") << 0;
    QTest::newRow("port 0") << QByteArray("tcp://lab-pi:0") << false << true << QByteArray("zwischen 1 und 65535") << 0;
    // Twenty digits overflow even 64 bits; the reason must still be the range, not a wrapped value
    // or "keine Zahl".
    QTest::newRow("huge port") << QByteArray("tcp://lab-pi:99999999999999999999") << false << true
                               << QByteArray("zwischen 1 und 65535") << 0;
    QTest::newRow("port not a number") << QByteArray("tcp://lab-pi:30a") << false << true << QByteArray("keine Zahl")
                                       << 0;
    QTest::newRow("no host") << QByteArray("rfc2217://:3001") << false << true << QByteArray("Rechner fehlt") << 0;
    // Without brackets the last colon could belong to the address or start the port, so the form
    // is refused rather than guessed at.
    QTest::newRow("bare ipv6") << QByteArray("rfc2217://fe80::1:3001") << false << true
                               << QByteArray("eckigen Klammern") << 0;
    QTest::newRow("open bracket") << QByteArray("rfc2217://[::1:3001") << false << true << QByteArray("Klammer") << 0;
    QTest::newRow("name in brackets") << QByteArray("rfc2217://[lab]:3001") << false << true << QByteArray("IPv6") << 0;
    QTest::newRow("user part") << QByteArray("rfc2217://me@lab:3001") << false << true << QByteArray("Zeichen") << 0;
    // Everything after the colon is taken as the port, so "3001/x" fails as a number.
    QTest::newRow("path after") << QByteArray("tcp://lab:3001/x") << false << true << QByteArray("keine Zahl") << 0;
}

void TestTelnet::addresses()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, ok);
    QFETCH(bool, rfc2217);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    // Holds for the faulty rows too: this check only recognises the form, and parseNetAddress then
    // decides and gives the reason.
    QVERIFY(looksLikeNetAddress(value.toStdString()));
    NetAddress a;
    std::string why;
    QCOMPARE(parseNetAddress(value.toStdString(), a, why), ok);
    if (ok) {
        QCOMPARE(a.rfc2217, rfc2217);
        QCOMPARE(QByteArray::fromStdString(a.host), host);
        QCOMPARE(int(a.port), port);
    } else {
        // Only a fragment is looked for, so the rest of the message can be reworded without
        // breaking the row.
        QVERIFY2(QString::fromStdString(why).contains(QString::fromUtf8(host)), why.c_str());
    }
}

QTEST_APPLESS_MAIN(TestTelnet)
#include "test_telnet.moc"
