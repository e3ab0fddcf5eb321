// The library's parts on their own: the connection with a stand-in machine
// and port that record what they are asked, the port map on a table of port
// entries, the words for each failure, the setting tables.
#include "connection/Connection.h"
#include "core/DeviceIdentity.h"
#include "core/Failure.h"
#include "core/PortMap.h"
#include "device/DevicePort.h"
#include "platform/System.h"
#include "support/PtyPair.h"
#include "support/StandIns.h"

#include <QMetaEnum>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cerrno>

using namespace kivocom;

namespace {

// The machine's log is a vector of std::string, and QCOMPARE wants the same type on both sides.
// The call's parentheses also keep the commas of the braced list from splitting the macro's
// arguments.
std::vector<std::string> strings(std::initializer_list<const char *> l)
{
    return std::vector<std::string>(l.begin(), l.end());
}

// Out of order on purpose, with ttyS10 ahead of ttyS2 and ttyUSB10 ahead of ttyUSB0, so that
// neither leaving the list alone nor a plain text sort gives the order comOrder() expects.
// Description, maker and serial number stay empty: only the names can decide.
QList<PortEntry> someEntries()
{
    QList<PortEntry> e;
    for (const char *n : { "rfcomm0", "ttyUSB10", "ttyS10", "ttyACM0", "ttyS2", "ttyUSB0", "ttyAMA0", "ttyS0",
             "ttyUSB2", "ttyACM1", "ttyXRUSB0" })
        e.append({ n, QStringLiteral("/dev/") + n, {}, {}, {} });
    return e;
}

} // namespace

// Lets a Failure::Kind travel through addColumn() and QFETCH. The macro has to stand outside any
// namespace and ahead of the first use of the type in a test table.
Q_DECLARE_METATYPE(Failure::Kind)

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs these private slots in the order they are declared. One ending in _data is no
    // test itself: it fills the table for the slot of the same name, which then runs once per row.
    // A new table therefore needs exactly that name.
    void linesLowAfterOpenRestoredOnReturn();
    void getterNoticesNoLoss();
    void failedReturnKeepsWaiting();
    void connectEndedBeforeOpenLooks_data();
    void connectEndedBeforeOpenLooks();
    void unsentCountedSinceOpen();
    void missingDeviceSaysWhatToMend_data();
    void missingDeviceSaysWhatToMend();
    void reopenKeepsWhatCame();
    void provenReturn_data();
    void provenReturn();
    void comOrder_data();
    void comOrder();
    void lookupCarriesEntry_data();
    void lookupCarriesEntry();
    void lookupThroughLink();
    void wordsPerKind_data();
    void wordsPerKind();
    void kindOfErrno_data();
    void kindOfErrno();
    void settingTables();
    void everySelectorRateOpens();
    void unexpectedSettingsOnPty_data();
    void unexpectedSettingsOnPty();
};

// Follows one connection through open, loss, an unsuccessful look, return and a fresh open, and
// compares the log of port calls at each stage. The connection has to remember the wanted DTR, RTS
// and break itself, since the port that held them is closed at the loss and a new one is opened at
// the return.
void TestConnection::linesLowAfterOpenRestoredOnReturn()
{
    standin::Machine m;
    Connection c(m);
    // The blank before the comma is deliberate: a padded field must still parse, and the reason
    // further down shows it as plain "8, 2".
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 1);
    // Low at once, before anything else reaches the port.
    QCOMPARE(m.log, strings({ "open /dev/ttyUSB0 1200", "dtr 0", "rts 0" }));
    c.setDtr(true);
    c.setBreak(true);
    c.send(65);
    // Cleared so that the next comparison sees only the calls the loss causes, not those of the
    // three lines above.
    m.log.clear();

    // Pulled: closed at the next look, then waited for.
    m.last->pending_ = { 'x', 'y' };
    // This flag alone changes nothing in the connection; service() is what finds it and goes to
    // Lost. Bytes pending in the port have to be taken over before the close, or x and y would be
    // gone with it.
    m.last->gone_ = true;
    c.service();
    QCOMPARE(c.state(), int32_t(Connection::Lost));
    QCOMPARE(m.log, strings({ "close /dev/ttyUSB0" }));
    QCOMPARE(c.waiting(), 2u); // what came before the loss is kept
    QCOMPARE(c.read(), int32_t('x'));
    QCOMPARE(c.read(), int32_t('y'));
    QVERIFY2(
        QString::fromUtf8(c.reason()).contains(QString::fromUtf8("/dev/ttyUSB0 verloren, warte auf seine Rückkehr")),
        c.reason());
    c.setRts(false); // a switch moved while away counts too
    m.log.clear();

    // An empty path means the adapter is nowhere to be found. retry() then only asks where serial
    // number A1 is and opens nothing, so the log holds a single entry.
    m.present.clear();
    c.retry();
    QCOMPARE(m.log, strings({ "where A1" }));
    QCOMPARE(c.state(), int32_t(Connection::Lost));

    // Back under another name, found by its serial number: the same mode, the last lines.
    m.present = QStringLiteral("/dev/ttyUSB3");
    m.log.clear();
    c.retry();
    // Only the lines differ from the first open: DTR 1 and break 1 were set before the loss and
    // are put back, RTS is still 0. The speed of 1200 comes from the remembered mode, as retry()
    // is given none.
    QCOMPARE(m.log, strings({ "where A1", "open /dev/ttyUSB3 1200", "dtr 1", "rts 0", "break 1" }));
    QCOMPARE(c.state(), int32_t(Connection::Open));
    QVERIFY2(QString::fromUtf8(c.reason())
                 .startsWith("COM2: /dev/ttyUSB3 (serielle Schnittstelle 2 dieses Rechners), 1200 Baud, N, 8, 2"),
        c.reason());

    // A fresh open starts low again.
    m.log.clear();
    // COM2 is mapped anew, so this goes to ttyUSB0 and not to ttyUSB3, where the adapter was last
    // found. The old port is closed before the new one opens, and the DTR and break set earlier
    // are not carried over.
    QCOMPARE(c.open("COM2:9600,E,7,1"), 1);
    QCOMPARE(m.log, strings({ "close /dev/ttyUSB3", "open /dev/ttyUSB0 9600", "dtr 0", "rts 0" }));
}

// Guards the split between asking and acting: state(), reason() and line() report what is known,
// while service() looks at the port and may close it. A getter that closed the port would change
// the state between two questions of the same caller.
void TestConnection::getterNoticesNoLoss()
{
    standin::Machine m;
    Connection c(m);
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 1);
    m.last->gone_ = true;
    m.log.clear();
    // Asking is not noticing: only the service point closes the port.
    QCOMPARE(c.state(), int32_t(Connection::Open));
    // The result is dropped on purpose; the call is here for the side effect it must not have,
    // which the empty log below confirms.
    c.reason();
    c.line(LineCts);
    QCOMPARE(c.state(), int32_t(Connection::Open));
    QVERIFY(m.log.empty());
    c.service();
    QCOMPARE(c.state(), int32_t(Connection::Lost));
    // Closing works from Lost as well and ends the waiting, so the reason is that of a connection
    // with no port and no longer speaks of the loss.
    c.close();
    QCOMPARE(c.state(), int32_t(Connection::Closed));
    QCOMPARE(QString::fromUtf8(c.reason()), QString::fromUtf8("kein Port geöffnet"));
}

// The same refusal has two outcomes. During a retry() the connection stays Lost and can try again;
// in an open() called by the user it ends Closed, with the reason kept for reading.
void TestConnection::failedReturnKeepsWaiting()
{
    standin::Machine m;
    Connection c(m);
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 1);
    m.last->gone_ = true;
    c.service();
    // The device is found again here but cannot be opened, unlike the case above where it is not
    // found at all. Both must leave the connection waiting.
    m.refuse = true;
    c.retry();
    QCOMPARE(c.state(), int32_t(Connection::Lost));
    m.refuse = false;
    c.retry();
    QCOMPARE(c.state(), int32_t(Connection::Open));
    // A failed open names its reason; the next one is a fresh start.
    m.refuse = true;
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 0);
    QCOMPARE(QString::fromUtf8(c.reason()),
        QString::fromUtf8("COM2: /dev/ttyUSB0 ist belegt: ein anderes Programm hat es geöffnet"));
    QCOMPARE(c.state(), int32_t(Connection::Closed));
}

void TestConnection::connectEndedBeforeOpenLooks_data()
{
    QTest::addColumn<bool>("connecting");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("opened");
    QTest::addColumn<int>("state");
    QTest::newRow("refused before open looked") << false << true << 0 << int(Connection::Closed);
    QTest::newRow("still connecting") << true << false << 1 << int(Connection::Connecting);
    QTest::newRow("there before open looked") << false << false << 1 << int(Connection::Open);
}

// On a busy machine a connect can end, even be refused, before open() looks
// at it: a refusal is a failed open then too, never an open port.
void TestConnection::connectEndedBeforeOpenLooks()
{
    QFETCH(bool, connecting);
    QFETCH(bool, failed);
    QFETCH(int, opened);
    QFETCH(int, state);
    standin::Machine m;
    m.connecting = connecting;
    if (failed)
        m.connectFailure = failure(Failure::ConnRefused, "COM2: rfc2217://127.0.0.1:1");
    Connection c(m);
    QCOMPARE(c.open("COM2:9600,N,8,1"), opened);
    QCOMPARE(c.state(), int32_t(state));
    if (failed) {
        QVERIFY2(QString::fromUtf8(c.reason()).contains(QString::fromUtf8("lehnt die Verbindung ab")), c.reason());
        // Exactly one close: the port was opened before the refusal showed, so it must be
        // released, and not a second time.
        QVERIFY(std::count(m.log.begin(), m.log.end(), "close /dev/ttyUSB0") == 1);
        // Sending after the refusal has no port to go to. It must neither fail the program nor
        // leave anything to read.
        c.send('x');
        QCOMPARE(c.waiting(), 0u);
    }
}

// Two counts are kept apart: bytes sent while the device was away and bytes the line did not take
// in time. Both run from one open() to the next, across loss and return, and reason() appends them
// in brackets, the missing device first. A count of zero is left out, and one byte has its own
// singular wording.
void TestConnection::unsentCountedSinceOpen()
{
    standin::Machine m;
    Connection c(m);
    // Asked afresh at each comparison, since the text changes with the counts.
    const auto reason = [&] { return QString::fromUtf8(c.reason()); };
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 1);
    const QString openLine = reason();
    c.send(1);
    QCOMPARE(reason(), openLine);
    // From here the port takes no byte in time. That is no loss: the state stays Open and only the
    // count grows.
    m.last->stalled_ = true;
    c.send(2);
    QCOMPARE(reason(),
        openLine + QString::fromUtf8(" (seit Open nicht gesendet: 1 Byte, das die Leitung nicht rechtzeitig annahm)"));
    c.send(3);
    QCOMPARE(c.state(), int32_t(Connection::Open));
    QCOMPARE(reason(),
        openLine + QString::fromUtf8(" (seit Open nicht gesendet: 2 Bytes, die die Leitung nicht rechtzeitig annahm)"));
    // A byte its caller keeps to try again (an upload's) is not counted at each try.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(c.send(9, true), int32_t(KIVOCOM_NOT_TAKEN));
    QCOMPARE(reason(),
        openLine + QString::fromUtf8(" (seit Open nicht gesendet: 2 Bytes, die die Leitung nicht rechtzeitig annahm)"));

    // Gone: every byte meanwhile counts, and the count is new at every look.
    m.last->gone_ = true;
    c.service();
    QCOMPARE(c.state(), int32_t(Connection::Lost));
    // The bracket is left open here, because each comparison below adds its own counts and the
    // closing bracket.
    const QString lost
        = QString::fromUtf8("COM2: /dev/ttyUSB0 verloren, warte auf seine Rückkehr (seit Open nicht gesendet: ");
    c.send(4);
    QCOMPARE(reason(),
        lost
            + QString::fromUtf8(
                "1 Byte, während das Gerät fehlte; 2 Bytes, die die Leitung nicht rechtzeitig annahm)"));
    // Fourteen more after the one above make 15. The 2 bytes of the stalled line do not move, as
    // there is no line to stall while the device is away.
    for (int i = 0; i < 14; ++i)
        c.send(5);
    QCOMPARE(reason(),
        lost
            + QString::fromUtf8(
                "15 Bytes, während das Gerät fehlte; 2 Bytes, die die Leitung nicht rechtzeitig annahm)"));

    // Back: still counted since Open. A new Open starts at nothing.
    c.retry();
    QCOMPARE(c.state(), int32_t(Connection::Open));
    QVERIFY2(reason().endsWith(QString::fromUtf8("(seit Open nicht gesendet: 15 Bytes, während das Gerät fehlte; 2 "
                                                 "Bytes, die die Leitung nicht rechtzeitig annahm)")),
        c.reason());
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 1);
    QCOMPARE(reason(), openLine);
    // A port that fails a send because it went away counts it as gone.
    m.last->stalled_ = true;
    // Stalled and gone together, with no service() in between: the send has to tell the two apart
    // itself. The byte goes to the missing device's count alone, so no words about a slow line
    // appear.
    m.last->gone_ = true;
    c.send(6);
    QVERIFY2(reason().endsWith(QString::fromUtf8("(seit Open nicht gesendet: 1 Byte, während das Gerät fehlte)")),
        c.reason());
}

// Needed for the origin column below, as with Failure::Kind above.
Q_DECLARE_METATYPE(PortTarget::Origin)

void TestConnection::missingDeviceSaysWhatToMend_data()
{
    QTest::addColumn<PortTarget::Origin>("origin");
    QTest::addColumn<QString>("line");
    // Only a path the user set is the user's to mend.
    QTest::newRow("set in the variable")
        << PortTarget::Origin::Setting
        << QString::fromUtf8(
               "COM2: /dev/ttyUSB0 existiert nicht (Gerät anschließen oder den Pfad in KIVOCOM_COM2 berichtigen)");
    const QString plugIn
        = QString::fromUtf8("COM2: /dev/ttyUSB0 existiert nicht (Gerät anschließen, dann erneut Open)");
    QTest::newRow("the machine's second port") << PortTarget::Origin::NthPort << plugIn;
    QTest::newRow("the Windows port's name") << PortTarget::Origin::WindowsName << plugIn;
}

void TestConnection::missingDeviceSaysWhatToMend()
{
    QFETCH(PortTarget::Origin, origin);
    QFETCH(QString, line);
    standin::Machine m;
    m.origin = origin;
    m.refuse = true;
    m.refusal = Failure::Missing;
    Connection c(m);
    QCOMPARE(c.open("COM2:1200,N,8,1"), 0);
    QCOMPARE(QString::fromUtf8(c.reason()), line);
}

// Received bytes belong to the connection and not to the port. They survive a new open, a failed
// open and a loss, and are read in the order they came; only close() drops them.
void TestConnection::reopenKeepsWhatCame()
{
    standin::Machine m;
    Connection c(m);
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 1);
    m.last->pending_ = { 'a', 'b' };
    QCOMPARE(c.waiting(), 2u);
    QCOMPARE(c.read(), int32_t('a'));
    // This overwrites the port's own store, yet b is still read later: both earlier bytes had
    // already moved into the connection. With b left there and c, d still in the port, the next
    // open has to collect those two before it closes the port, which gives b, c, d and then e.
    m.last->pending_ = { 'c', 'd' };
    // Open again: the old port's bytes first, then the new one's.
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 1);
    m.last->pending_ = { 'e' };
    QByteArray got;
    while (c.waiting() != 0)
        got.append(char(c.read()));
    QCOMPARE(got, QByteArray("bcde"));
    // Also through a failed open, and from a lost port.
    m.last->pending_ = { 'f' };
    // The open fails after the old port has been given up, so f must have been taken over by then.
    // It stays readable although no port is open.
    m.refuse = true;
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 0);
    QCOMPARE(c.waiting(), 1u);
    QCOMPARE(c.read(), int32_t('f'));
    m.refuse = false;
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 1);
    m.last->pending_ = { 'g' };
    // Here service() closes the port and keeps g; the open that follows starts from Lost and must
    // not clear it.
    m.last->gone_ = true;
    c.service();
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 1);
    QCOMPARE(c.waiting(), 1u);
    QCOMPARE(c.read(), int32_t('g'));
    // After a Close the next port starts afresh.
    m.last->pending_ = { 'h' };
    // The difference to the failed open above: close() is the user's own end of the connection, so
    // h is dropped and the next port has nothing waiting.
    c.close();
    QCOMPARE(c.open("COM2:1200,N,8 ,2"), 1);
    QCOMPARE(c.waiting(), 0u);
}

// Lets single marks and lists of them stand in the table of provenReturn().
Q_DECLARE_METATYPE(NodeMark)

void TestConnection::provenReturn_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<NodeMark>("atOpen");
    QTest::addColumn<QList<NodeMark>>("looks"); // what the path names at each look after the loss
    QTest::addColumn<QString>("found"); // at the last look
    // Identities are compared as a whole: usb0 and usb0again differ in one number only, 300
    // against 301, and so count as two different nodes. The two links differ likewise.
    const NodeMark::Id link1 { 1, 100, 5 }, link2 { 1, 101, 9 }, pts3 { 20, 6, 0x8803 }, usb0 { 5, 300, 0xbc00 },
        usb0again { 5, 301, 0xbc00 };
    // Both helpers build a mark whose node exists; they differ in the last field, which says
    // whether that node is a pty. Link and link identity are given only where the path is a
    // symbolic link.
    const auto pty = [](NodeMark::Id node, bool link = false, NodeMark::Id linkId = {}) {
        return NodeMark { link, linkId, true, node, true };
    };
    const auto dev = [](NodeMark::Id node, bool link = false, NodeMark::Id linkId = {}) {
        return NodeMark { link, linkId, true, node, false };
    };
    const NodeMark gone {};
    // The link is still there but its target is not, unlike gone, where the path names nothing at
    // all.
    const NodeMark dangling { true, link1, false, {}, false };
    QTest::newRow("the pty number came back by itself")
        << QString() << pty(pts3) << QList<NodeMark> { gone, pty(pts3) } << QString();
    QTest::newRow("the pty number never went") << QString() << pty(pts3) << QList<NodeMark> { pty(pts3) } << QString();
    QTest::newRow("a dangling link's pty number reused")
        << QString() << pty(pts3, true, link1) << QList<NodeMark> { dangling, pty(pts3, true, link1) } << QString();
    // Same pty number as in the row above, but the link changed from link1 to link2. Somebody made
    // it again, and that is the proof the number alone cannot give.
    QTest::newRow("the link made anew, to the same number")
        << QString() << pty(pts3, true, link1) << QList<NodeMark> { dangling, pty(pts3, true, link2) } << "/p";
    QTest::newRow("the link made anew while still there")
        << QString() << pty(pts3, true, link1) << QList<NodeMark> { pty(pts3, true, link2) } << "/p";
    // Even the same node identity counts as a return here, since the path was seen empty in
    // between. Two rows down the same identity without a gap yields nothing.
    QTest::newRow("an adapter path vanished and back")
        << QString() << dev(usb0) << QList<NodeMark> { gone, gone, dev(usb0) } << "/p";
    QTest::newRow("an adapter node made anew") << QString() << dev(usb0) << QList<NodeMark> { dev(usb0again) } << "/p";
    QTest::newRow("an adapter node that never went")
        << QString() << dev(usb0) << QList<NodeMark> { dev(usb0) } << QString();
    // With a serial number only the serial number counts, not the path.
    QTest::newRow("by serial number, elsewhere")
        << "A1" << dev(usb0) << QList<NodeMark> { gone, dev(usb0again) } << "/dev/ttyUSB3";
    QTest::newRow("another adapter at the path")
        << "B2" << dev(usb0) << QList<NodeMark> { gone, dev(usb0again) } << QString();
}

// Feeds the looks to a ReturnWatch one after the other, without a connection or a real device.
void TestConnection::provenReturn()
{
    QFETCH(QString, serial);
    QFETCH(NodeMark, atOpen);
    QFETCH(QList<NodeMark>, looks);
    QFETCH(QString, found);
    PortTarget t;
    t.kind = PortTarget::Device;
    t.device = "/p";
    t.info.serial = serial;
    // The port at the opened path carries a third serial number, C3, so a match by path instead of
    // by serial number would show.
    const QList<PortEntry> ports { { "ttyUSB0", "/p", "X", "Y", "C3" }, { "ttyUSB3", "/dev/ttyUSB3", "X", "Y", "A1" } };
    ReturnWatch w;
    w.opened(atOpen);
    QString where;
    // The looks must be made in order and none skipped, as a gap seen earlier decides a later
    // answer. Only the last result is compared.
    for (const NodeMark &now : looks)
        where = w.whereNow(t, ports, now);
    QCOMPARE(where, found);
    // A new open forgets what was seen before it.
    w.opened(looks.back());
    if (serial.isEmpty())
        QCOMPARE(w.whereNow(t, ports, looks.back()), QString());
}

void TestConnection::comOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("com");
    // On-board UARTs by number, then USB adapters by number, then the rest by name.
    const char *order[] = { "ttyAMA0", "ttyS0", "ttyS2", "ttyS10", "ttyACM0", "ttyUSB0", "ttyACM1", "ttyUSB2",
        "ttyUSB10", "rfcomm0", "ttyXRUSB0" };
    int com = 1;
    for (const char *n : order)
        QTest::newRow(n) << QString(n) << com++;
}

// COM numbers start at 1, so COM1 is the first entry in order, here ttyAMA0. With 11 entries COM12
// is one past the end and must map to nothing.
void TestConnection::comOrder()
{
    QFETCH(QString, name);
    QFETCH(int, com);
    const QList<PortEntry> ports = inComOrder(someEntries());
    const PortTarget t = mapCom(com, QByteArray(), ports, ComNaming::NthPort);
    QCOMPARE(t.kind, PortTarget::Device);
    QCOMPARE(t.device, "/dev/" + name);
    QCOMPARE(t.info.name, name);
    QCOMPARE(mapCom(int(ports.size()) + 1, QByteArray(), ports, ComNaming::NthPort).kind, PortTarget::None);
}

// An empty setting means the variable is not used and the number picks from the three ports of the
// test, which in order are ttyS0, ttyUSB1 and ttyACM4. A setting wins over the number: COM5 exists
// although there are only three ports.
void TestConnection::lookupCarriesEntry_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("line");
    // One pattern for every kind: the number, what it is, where the mapping came from.
    QTest::newRow("by path") << QByteArray("/dev/ttyUSB1") << 5
                             << QString::fromUtf8("COM5: /dev/ttyUSB1 – FT232R USB UART, FTDI, Seriennummer A50285BI; "
                                                  "gesetzt in KIVOCOM_COM5");
    QTest::newRow("by number") << QByteArray() << 2
                               << QString::fromUtf8(
                                      "COM2: /dev/ttyUSB1 – FT232R USB UART, FTDI, Seriennummer A50285BI; "
                                      "serielle Schnittstelle 2 dieses Rechners");
    // The maker Arduino is left out because the description already contains it; FTDI above is not
    // in its description and is named.
    QTest::newRow("maker in description")
        << QByteArray() << 3
        << QString::fromUtf8("COM3: /dev/ttyACM4 – Arduino Uno; serielle Schnittstelle 3 dieses Rechners");
    QTest::newRow("on-board, nothing known")
        << QByteArray() << 1 << QString("COM1: /dev/ttyS0; serielle Schnittstelle 1 dieses Rechners");
    // The blanks around the path are removed, and a path that is in no port list is still taken,
    // just without description, maker or serial number.
    QTest::newRow("unlisted path") << QByteArray(" /dev/pts/9 ") << 4
                                   << QString("COM4: /dev/pts/9; gesetzt in KIVOCOM_COM4");
    QTest::newRow("loopback") << QByteArray(
        "loopback") << 4 << QString::fromUtf8("COM4: Rückschleife im Speicher (loopback); gesetzt in KIVOCOM_COM4");
    // The word is the same in any case; only a path is taken as written.
    QTest::newRow("Loopback") << QByteArray(
        " Loopback ") << 4 << QString::fromUtf8("COM4: Rückschleife im Speicher (loopback); gesetzt in KIVOCOM_COM4");
    QTest::newRow("LOOPBACK") << QByteArray(
        "LOOPBACK") << 6 << QString::fromUtf8("COM6: Rückschleife im Speicher (loopback); gesetzt in KIVOCOM_COM6");
    QTest::newRow("nothing") << QByteArray() << 9 << QString::fromUtf8("COM9: kein Gerät");
}

void TestConnection::lookupCarriesEntry()
{
    QFETCH(QByteArray, setting);
    QFETCH(int, com);
    QFETCH(QString, line);
    // Paths, not port names, identify a device.
    const QList<PortEntry> ports = inComOrder({ { "ttyUSB1", "/dev/ttyUSB1", "FT232R USB UART", "FTDI", "A50285BI" },
        { "ttyS0", "/dev/ttyS0", {}, {}, {} }, { "ttyACM4", "/dev/ttyACM4", "Arduino Uno", "Arduino", {} } });
    const PortTarget t = mapCom(com, setting, ports, ComNaming::NthPort);
    // The last argument says whether the device is there, so no row carries the words for a
    // missing one.
    QCOMPARE(describeCom(com, t, true), line);
    // The way back from the serial number must lead to the same device. Without one it must find
    // nothing, otherwise ttyS0 and ttyACM4, both with an empty serial number, could be taken for
    // each other.
    if (t.kind == PortTarget::Device)
        QCOMPARE(findBySerial(ports, t.info.serial), t.info.serial.isEmpty() ? QString() : t.device);
}

// The path set stays the device's path, while description and serial number come from the entry
// the link resolves to. A plain file stands for the adapter, as the lookup needs nothing more than
// a path that exists.
void TestConnection::lookupThroughLink()
{
    // A stable link such as /dev/serial/by-id/... names the listed device.
    QTemporaryDir dir;
    const QString real = dir.filePath("ttyUSB7"), link = dir.filePath("by-id-adapter");
    QFile f(real);
    // Opening for writing creates the file; without it the link would point nowhere and could not
    // be resolved to the listed entry.
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(real, link));
    const QList<PortEntry> ports { { "ttyUSB7", real, "CP2102", "Silicon Labs", "0001" } };
    const PortTarget t = mapCom(2, link.toLocal8Bit(), ports, comNaming());
    QCOMPARE(t.device, link);
    QCOMPARE(t.info.serial, QString("0001"));
    QCOMPARE(findBySerial(ports, "0001"), real);
    QCOMPARE(findBySerial(ports, "0002"), QString());
    // The file does exist at this point: the words follow the argument given, not a look at the
    // disk.
    QVERIFY(describeCom(2, t, false).endsWith("(nicht vorhanden); gesetzt in KIVOCOM_COM2"));
}

// One row for each wording. The detail means something different for each kind: the holder for a
// busy device, the group for a denied one, the variable's name for a missing one, and the whole
// sentence for a bad mode.
void TestConnection::wordsPerKind_data()
{
    QTest::addColumn<Failure::Kind>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("line");
    QTest::addColumn<long>("value");
    // The value is a long with a default, so that most rows can leave it out and still match the
    // column's type exactly, which Qt Test insists on. The texts go through fromUtf8 because of
    // their umlauts and quotation marks.
    auto row = [](const char *name, Failure::Kind k, const char *detail, int err, const char *line, long value = 0) {
        QTest::newRow(name) << k << QString::fromUtf8(detail) << err << QString::fromUtf8(line) << value;
    };
    row("not open", Failure::NotOpen, "", 0, "kein Port geöffnet");
    row("mode", Failure::BadMode, "Modus „x“: muss mit COM beginnen", 0, "Modus „x“: muss mit COM beginnen");
    row("number", Failure::NoSuchNumber, "", 0, "D: keine solche Schnittstelle (die Nummern beginnen bei 1)");
    // The variable's name is made of KIVOCOM_ and the port's name, which is D throughout this
    // table.
    row("no device", Failure::NoDevice, "keine", 0,
        "D: kein Gerät für diese Nummer (KIVOCOM_D auf einen Gerätepfad oder auf loopback setzen; Schnittstellen "
        "dieses Rechners: keine)");
    row("missing", Failure::Missing, "", ENOENT, "D existiert nicht (Gerät anschließen, dann erneut Open)");
    row("missing, path set", Failure::Missing, "KIVOCOM_COM3", ENOENT,
        "D existiert nicht (Gerät anschließen oder den Pfad in KIVOCOM_COM3 berichtigen)");
    row("not serial", Failure::NotSerial, "", 0, "D ist kein serielles Gerät");
    row("busy, holder known", Failure::Busy, "minicom (pid 7)", EBUSY, "D ist belegt: minicom (pid 7) hat es geöffnet");
    row("busy", Failure::Busy, "", EBUSY, "D ist belegt: ein anderes Programm hat es geöffnet");
    row("no access", Failure::NoAccess, "dialout", EACCES,
        "D: Zugriff verweigert (das Gerät gehört der Gruppe dialout; in diese Gruppe eintreten mit sudo usermod "
        "-aG dialout $USER, dann neu anmelden)");
    row("no access, root", Failure::NoAccessRoot, "root", EACCES,
        "D: Zugriff verweigert (das Gerät gehört der Gruppe root; einen Administrator bitten, dem Gerät eine "
        "Gruppe wie dialout zu geben, etwa mit einer udev-Regel)");
    row("process fds", Failure::ProcessFdLimit, "", EMFILE,
        "D lässt sich nicht öffnen: dieses Programm hat keine Dateideskriptoren mehr frei (zu viele offene Dateien; "
        "die Grenze hebt ulimit -n an)");
    row("system fds", Failure::SystemFdLimit, "", ENFILE,
        "D lässt sich nicht öffnen: das System hat keine Dateideskriptoren mehr frei (zu viele offene Dateien auf "
        "dem ganzen Rechner)");
    row("memory", Failure::NoMemory, "", ENOMEM, "D lässt sich nicht öffnen: nicht genügend Speicher");
    row("thread", Failure::NoThread, "", EAGAIN,
        "D lässt sich nicht öffnen: das System startet keinen Thread für den Empfang (Betriebsmittel "
        "vorübergehend nicht verfügbar)");
    row("refused", Failure::Refused, "1,5 Stoppbits", 0, "D lehnt 1,5 Stoppbits ab");
    // Here the value is the speed the device runs at instead, 4800 for the 9600 that was asked
    // for.
    row("speed refused", Failure::RefusedSpeed, "9600 Baud", 0, "D lehnt 9600 Baud ab (es läuft mit 4800)", 4800);
    row("lost", Failure::Lost, "", 0, "D verloren, warte auf seine Rückkehr");
    row("system", Failure::System, "", EIO, "D lässt sich nicht öffnen: Ein-/Ausgabefehler");
    row("link loop", Failure::System, "", ELOOP,
        "D lässt sich nicht öffnen: zu viele symbolische Verknüpfungen hintereinander (wohl eine Schleife)");
    row("path too long", Failure::System, "", ENAMETOOLONG, "D lässt sich nicht öffnen: Pfad oder Name zu lang");
    // An error number without words of its own falls back to the number itself, so the line never
    // ends empty.
    row("errno without words", Failure::System, "", 4000, "D lässt sich nicht öffnen: Systemfehler 4000");
    row("unavailable", Failure::Unavailable, "", 0, "D lässt sich nicht öffnen: das Gerät ist nicht verfügbar");
    row("already open", Failure::AlreadyOpen, "", 0, "D lässt sich nicht öffnen: es ist schon geöffnet");
    row("Qt's error", Failure::QtError, "", 0, "D lässt sich nicht öffnen: Qt-Fehler 13", 13);
    row("other", Failure::Other, "ein Grund", 0, "D lässt sich nicht öffnen: ein Grund");
}

void TestConnection::wordsPerKind()
{
    QFETCH(Failure::Kind, kind);
    QFETCH(QString, detail);
    QFETCH(int, err);
    QFETCH(QString, line);
    QFETCH(long, value);
    QCOMPARE(QString::fromStdString(describe(failure(kind, "D", err, detail.toStdString(), value))), line);
}

// Both kinds of denied access above carry EACCES, so the number alone gives plain NoAccess;
// telling the root group apart takes more than this function is handed. EIO stands for errors
// without a kind of their own, which become System.
void TestConnection::kindOfErrno_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<Failure::Kind>("kind");
    QTest::newRow("EMFILE") << EMFILE << Failure::ProcessFdLimit;
    QTest::newRow("ENFILE") << ENFILE << Failure::SystemFdLimit;
    QTest::newRow("EBUSY") << EBUSY << Failure::Busy;
    QTest::newRow("EACCES") << EACCES << Failure::NoAccess;
    QTest::newRow("ENOENT") << ENOENT << Failure::Missing;
    QTest::newRow("ENOTTY") << ENOTTY << Failure::NotSerial;
    QTest::newRow("ENOMEM") << ENOMEM << Failure::NoMemory;
    QTest::newRow("EIO") << EIO << Failure::System;
}

void TestConnection::kindOfErrno()
{
    QFETCH(int, err);
    QFETCH(Failure::Kind, kind);
    // The namespace has to be written out: inside the class the slot of the same name hides the
    // function under test.
    QCOMPARE(kivocom::kindOfErrno(err), kind);
}

// The settings by what they name: a parity letter is the first letter of
// none, odd, even, mark or space; data bits are the number itself; stop bits
// are one, one and a half or two.
void TestConnection::settingTables()
{
    const QMetaEnum parityName = QMetaEnum::fromType<QSerialPort::Parity>();
    QSet<int> parities;
    for (char letter : { 'N', 'O', 'E', 'M', 'S' }) {
        QSerialPort::Parity p {};
        QVERIFY(qtParity(letter, p));
        const QByteArray name = parityName.valueToKey(p);
        QVERIFY2(name.startsWith(letter) && name.endsWith("Parity"), name.constData());
        parities.insert(p);
    }
    QCOMPARE(parities.size(), 5);
    QSerialPort::Parity p {};
    // Values around the edges: a small letter is not accepted, T comes directly after the last
    // valid S, and char(0xff) is negative where char is signed, which would be a bad index into a
    // table.
    for (char letter : { 'X', 'n', 'T', '\0', char(0xff) })
        QVERIFY(!qtParity(letter, p));

    const QMetaEnum bitsName = QMetaEnum::fromType<QSerialPort::DataBits>();
    QSerialPort::DataBits d {};
    for (int bits = 5; bits <= 8; ++bits) {
        QVERIFY(qtDataBits(bits, d));
        QCOMPARE(QByteArray(bitsName.valueToKey(d)), "Data" + QByteArray::number(bits));
    }
    QVERIFY(!qtDataBits(4, d));
    QVERIFY(!qtDataBits(9, d));

    const QMetaEnum stopName = QMetaEnum::fromType<QSerialPort::StopBits>();
    QSerialPort::StopBits s {};
    // Stop bits are counted in halves so that one and a half is a whole number: 3 halves. Hence 1
    // and 5, just outside the range, are refused below.
    for (const auto &[halves, name] :
        { std::pair<int, const char *> { 2, "OneStop" }, { 3, "OneAndHalfStop" }, { 4, "TwoStop" } }) {
        QVERIFY(qtStopBits(halves, s));
        // For C strings QCOMPARE compares the text and not the pointers.
        QCOMPARE(stopName.valueToKey(s), name);
    }
    QVERIFY(!qtStopBits(1, s));
    QVERIFY(!qtStopBits(5, s));
}

// Every baud rate and stop bit count the window's selectors list opens on a
// pty, and the driver reads back what was asked.
void TestConnection::everySelectorRateOpens()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    DevicePort port;
    for (int baud : { 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 115200 })
        for (int stopHalves : { 4, 2 }) {
            LineMode m;
            m.baud = baud;
            m.stopHalves = stopHalves;
            const Failure f = port.open(pty.slave(), m);
            QVERIFY2(f.kind == Failure::None, describe(f).c_str());
            // The same port object serves every round, so it must be closed before the next open.
            port.close();
        }
}

// Each row has a single wrong value among valid ones, so the refusal can only be about that one,
// and the text must name it. Six halves are reported as 3 stop bits.
void TestConnection::unexpectedSettingsOnPty_data()
{
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("stopHalves");
    QTest::addColumn<QString>("refused");
    QTest::newRow("parity X") << 'X' << 8 << 2 << QString::fromUtf8("Parität X");
    // The cast is needed: 'S' + 1 is an int, and the column holds a char.
    QTest::newRow("parity past the letters") << char('S' + 1) << 8 << 2 << QString::fromUtf8("Parität T");
    QTest::newRow("9 data bits") << 'N' << 9 << 2 << QString("9 Datenbits");
    QTest::newRow("3 stop bits") << 'N' << 8 << 6 << QString("3 Stoppbits");
}

// A mode the port cannot express must be refused by name and not quietly replaced by a default.
void TestConnection::unexpectedSettingsOnPty()
{
    QFETCH(char, parity);
    QFETCH(int, bits);
    QFETCH(int, stopHalves);
    QFETCH(QString, refused);
    PtyPair pty;
    QVERIFY(pty.ok());
    LineMode m;
    m.baud = 9600;
    m.parity = parity;
    m.bits = bits;
    m.stopHalves = stopHalves;
    DevicePort port;
    const Failure f = port.open(pty.slave(), m);
    QCOMPARE(f.kind, Failure::Refused);
    QCOMPARE(QString::fromStdString(describe(f)), pty.slave() + " lehnt " + refused + " ab");
    // Closed again: the device is free for the next open.
    m = LineMode();
    m.baud = 9600;
    QCOMPARE(port.open(pty.slave(), m).kind, Failure::None);
    port.close();
}

// Runs the tests with a core application only, so no display is needed. The moc file is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConnection)
#include "test_connection.moc"
