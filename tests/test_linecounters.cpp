// The library's counter snapshots: arithmetic across a driver's wrap, the
// order they are handed out in, and devices that keep none.
#include "Connection.h"
#include "LineCounters.h"
#include "PtyPair.h"

#include <QSerialPort>
#include <QtTest>

using kivocom::LineCounters;

namespace {

// A device whose driver counts what the test says.
struct Driver {
    // What FakePort::counters() returns. While it is false the caller's structure is left
    // unwritten.
    bool keeps = true;
    bool gone = false;
    LineCounters counted;
};

// Apart from gone() and counters(), the methods do nothing or answer with a fixed value, so the
// outcome of a test hangs on the Driver alone.
class FakePort : public kivocom::Port {
public:
    explicit FakePort(Driver &d) : d_(d) { }
    bool gone() const override { return d_.gone; }
    void take(kivocom::RxQueue &) override { }
    bool send(uint8_t, int) override { return true; }
    void setDtr(bool) override { }
    void setRts(bool) override { }
    void setBreak(bool) override { }
    uint32_t lines() const override { return 0; }
    bool counters(LineCounters &out) const override
    {
        if (d_.keeps)
            out = d_.counted;
        return d_.keeps;
    }
    void close() override { }
    std::string describe() const override { return "fake"; }

private:
    // A reference, so what a test writes into the machine's Driver reaches a port that is already
    // open. The Driver has to outlive the port, which is why the tests declare the machine before
    // the connection.
    Driver &d_;
};

class FakeMachine : public kivocom::Machine {
public:
    Driver driver;
    QString where = "/dev/fake";
    kivocom::PortTarget map(int) override
    {
        kivocom::PortTarget t;
        t.kind = kivocom::PortTarget::Device;
        t.device = "/dev/fake";
        return t;
    }
    QString whereNow(const kivocom::PortTarget &) override { return where; }
    std::unique_ptr<kivocom::Port> open(const QString &, const kivocom::LineMode &, kivocom::Failure &) override
    {
        // Each open gives a new port on the same Driver. A test that wants a fresh device has to
        // assign a new Driver itself.
        return std::make_unique<FakePort>(driver);
    }
    QString portList() override { return {}; }
    QString describe(int) override { return {}; }
};

std::vector<uint32_t> counted(kivocom::Connection &c, int32_t *result = nullptr)
{
    // The fill pattern lets an entry that the call left unwritten stand out from a genuine count
    // of zero.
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
    // The subtraction is modulo 2^32: from 0xfffffff0 it takes 0x10 steps to reach zero and 0x10
    // more to reach the new value, 0x20 in all.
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

void TestLineCounters::handedOutInOrder()
{
    LineCounters c;
    // The fields get the distinct values 1 to 11 through the member pointers, so two swapped
    // entries cannot compare equal.
    uint32_t v = 1;
    for (auto f : kivocom::kCounterOrder)
        c.*f = v++;
    // One place more than there are counters: the twelfth must keep its zero although the call is
    // told there is room for it.
    uint32_t out[12] = {};
    QCOMPARE(kivocom::copyCounters(c, out, 12), 11);
    const uint32_t expect[]
        = { c.cts, c.dsr, c.ri, c.dcd, c.rx, c.tx, c.frame, c.parity, c.overrun, c.bufOverrun, c.brk };
    for (int i = 0; i < 11; ++i)
        QCOMPARE(out[i], expect[i]);
    QCOMPARE(out[11], 0u);
    // Without a buffer the call still reports how many counters there are.
    QCOMPARE(kivocom::copyCounters(c, nullptr, 11), 11);
}

void TestLineCounters::devicesWithoutCounters()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    LineCounters c;
    QSerialPort port(pty.slave());
    // A refusal must leave the structure as it was, both for a closed port and for an open
    // pseudo-terminal, whose rx is checked at the end.
    QVERIFY(!kivocom::readDriverCounters(port, c)); // not open
    QVERIFY(port.open(QIODevice::ReadWrite));
    QVERIFY(!kivocom::readDriverCounters(port, c));
    QCOMPARE(c.rx, 0u);
}

void TestLineCounters::sinceOpenThroughTheConnection()
{
    FakeMachine m;
    kivocom::Connection c(m);
    int32_t r = 0;
    // Before the first open the result is -1, which differs from the 0 of an open device without
    // counters.
    counted(c, &r);
    QCOMPARE(r, -1);
    // The driver has counted since it was loaded, and is about to wrap.
    m.driver.counted.dsr = 100;
    m.driver.counted.rx = 0xfffffffeu;
    QCOMPARE(c.open("COM3:9600,N,8,1"), 1);
    // Opening takes the driver's present values as the starting point, so 100 and 0xfffffffe both
    // read as zero.
    QCOMPARE(counted(c, &r), std::vector<uint32_t>(KIVOCOM_COUNTERS, 0));
    QCOMPARE(r, KIVOCOM_COUNTERS);
    m.driver.counted.dsr = 103;
    m.driver.counted.rx = 8;
    m.driver.counted.frame = 2;
    std::vector<uint32_t> v = counted(c);
    QCOMPARE(v[KIVOCOM_COUNT_DSR], 3u);
    // From 0xfffffffe to 8 are ten steps across the wrap: two up to zero, then eight.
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
    FakeMachine m;
    kivocom::Connection c(m);
    m.driver.counted.cts = 50;
    m.driver.counted.rx = 1000;
    QCOMPARE(c.open("COM3:9600,N,8,1"), 1);
    m.driver.counted.cts = 54;
    // The totals at this point, 54 - 50 = 4 and 1300 - 1000 = 300, are the ones that must survive
    // the loss of the device.
    m.driver.counted.rx = 1300;
    c.service();
    m.driver.gone = true;
    c.service();
    QCOMPARE(c.state(), int32_t(kivocom::Connection::Lost));
    int32_t r = 0;
    counted(c, &r);
    QCOMPARE(r, -1);
    // Plugged in again: a new driver instance that counts from nothing.
    m.driver = Driver();
    // These 20 are counted before the connection reopens the device and so become the new starting
    // point.
    m.driver.counted.rx = 20;
    m.where = "/dev/fake2";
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
    // Totals from before the loss plus the growth since the return: 300 + (45 - 20) = 325, and for
    // CTS 4 + (1 - 0) = 5.
    QCOMPARE(v[KIVOCOM_COUNT_RX], 325u);
    // A new Open starts from nothing again.
    QCOMPARE(c.open("COM3:9600,N,8,1"), 1);
    // The connection was still open here, so opening again must drop the carried totals as well as
    // take a new starting point.
    QCOMPARE(counted(c), std::vector<uint32_t>(KIVOCOM_COUNTERS, 0));
    c.close();
}

QTEST_APPLESS_MAIN(TestLineCounters)
#include "test_linecounters.moc"
