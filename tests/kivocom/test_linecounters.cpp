// The library's counter snapshots: arithmetic across a driver's wrap, the
// order they are handed out in, and devices that keep none.
#include "connection/Connection.h"
#include "core/LineCounters.h"
#include "device/DriverCounters.h"
#include "support/PtyPair.h"
#include "support/StandIns.h"

#include <QSerialPort>
#include <QtTest>

using kivocom::LineCounters;

namespace {

std::vector<uint32_t> counted(kivocom::Connection &c, int32_t *result = nullptr)
{
    std::vector<uint32_t> v(KIVOCOM_COUNTERS, 0xdeadbeefu);
    const int32_t r = c.counters(v.data(), KIVOCOM_COUNTERS);
    if (result)
        *result = r;
    return v;
}

} // namespace

class TestLineCounters : public QObject {
    Q_OBJECT
private slots:
    void sinceOpenAcrossAWrap();
    void handedOutInOrder();
    void devicesWithoutCounters();
    void sinceOpenThroughTheConnection();
    void aReturningDeviceGoesOnCounting();
};

void TestLineCounters::sinceOpenAcrossAWrap()
{
    LineCounters atOpen, now;
    atOpen.rx = 0xfffffff0u;
    now.rx = 0x10;
    atOpen.dsr = 7;
    now.dsr = 13;
    const LineCounters d = now - atOpen;
    QCOMPARE(d.rx, 0x20u);
    QCOMPARE(d.dsr, 6u);
    QCOMPARE(d.cts, 0u);
    QCOMPARE(atOpen.rx + d.rx, now.rx);
}

// In the order the interface gives: changes of CTS, DSR, RI and DCD; bytes
// received and sent; framing, parity, overrun (UART) and overrun (buffer)
// errors; breaks received.
void TestLineCounters::handedOutInOrder()
{
    LineCounters c;
    c.cts = 1;
    c.dsr = 2;
    c.ri = 3;
    c.dcd = 4;
    c.rx = 5;
    c.tx = 6;
    c.frame = 7;
    c.parity = 8;
    c.overrun = 9;
    c.bufOverrun = 10;
    c.brk = 11;
    uint32_t out[12] = {};
    QCOMPARE(kivocom::copyCounters(c, out, 12), 11);
    for (uint32_t i = 0; i < 11; ++i)
        QCOMPARE(out[i], i + 1);
    QCOMPARE(out[11], 0u);
    // Fewer asked for: the first ones only.
    uint32_t some[3] = {};
    QCOMPARE(kivocom::copyCounters(c, some, 2), 11);
    QCOMPARE(some[1], 2u);
    QCOMPARE(some[2], 0u);
    QCOMPARE(kivocom::copyCounters(c, nullptr, 11), 11);
}

void TestLineCounters::devicesWithoutCounters()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    LineCounters c;
    QSerialPort port(pty.slave());
    QVERIFY(!kivocom::readDriverCounters(port, c)); // not open
    QVERIFY(port.open(QIODevice::ReadWrite));
    QVERIFY(!kivocom::readDriverCounters(port, c));
    QCOMPARE(c.rx, 0u);
}

void TestLineCounters::sinceOpenThroughTheConnection()
{
    standin::Machine m;
    kivocom::Connection c(m);
    int32_t r = 0;
    counted(c, &r);
    QCOMPARE(r, -1);
    // The driver has counted since it was loaded, and is about to wrap.
    m.driver.counted.dsr = 100;
    m.driver.counted.rx = 0xfffffffeu;
    QCOMPARE(c.open("COM3:9600,N,8,1"), 1);
    QCOMPARE(counted(c, &r), std::vector<uint32_t>(KIVOCOM_COUNTERS, 0));
    QCOMPARE(r, KIVOCOM_COUNTERS);
    m.driver.counted.dsr = 103;
    m.driver.counted.rx = 8;
    m.driver.counted.frame = 2;
    std::vector<uint32_t> v = counted(c);
    QCOMPARE(v[KIVOCOM_COUNT_DSR], 3u);
    QCOMPARE(v[KIVOCOM_COUNT_RX], 10u);
    QCOMPARE(v[KIVOCOM_COUNT_FRAME], 2u);
    // A device that stops answering keeps no counters; nothing else changes.
    m.driver.keeps = false;
    counted(c, &r);
    QCOMPARE(r, 0);
    QCOMPARE(c.state(), int32_t(kivocom::Connection::Open));
    c.close();
    counted(c, &r);
    QCOMPARE(r, -1);
}

void TestLineCounters::aReturningDeviceGoesOnCounting()
{
    standin::Machine m;
    kivocom::Connection c(m);
    m.driver.counted.cts = 50;
    m.driver.counted.rx = 1000;
    QCOMPARE(c.open("COM3:9600,N,8,1"), 1);
    m.driver.counted.cts = 54;
    m.driver.counted.rx = 1300;
    c.service();
    m.last->gone_ = true;
    c.service();
    QCOMPARE(c.state(), int32_t(kivocom::Connection::Lost));
    int32_t r = 0;
    counted(c, &r);
    QCOMPARE(r, -1);
    // Plugged in again: a new driver instance that counts from nothing.
    m.driver = standin::Driver();
    m.driver.counted.rx = 20;
    m.present = "/dev/ttyUSB3";
    c.retry();
    QCOMPARE(c.state(), int32_t(kivocom::Connection::Open));
    std::vector<uint32_t> v = counted(c, &r);
    QCOMPARE(r, KIVOCOM_COUNTERS);
    QCOMPARE(v[KIVOCOM_COUNT_CTS], 4u);
    QCOMPARE(v[KIVOCOM_COUNT_RX], 300u); // what the new instance counted before it was ours is not ours
    m.driver.counted.rx = 45;
    m.driver.counted.cts = 1;
    v = counted(c);
    QCOMPARE(v[KIVOCOM_COUNT_CTS], 5u);
    QCOMPARE(v[KIVOCOM_COUNT_RX], 325u);
    // A new Open starts from nothing again.
    QCOMPARE(c.open("COM3:9600,N,8,1"), 1);
    QCOMPARE(counted(c), std::vector<uint32_t>(KIVOCOM_COUNTERS, 0));
    c.close();
}

QTEST_APPLESS_MAIN(TestLineCounters)
#include "test_linecounters.moc"
