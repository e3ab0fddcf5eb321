// The library's counter snapshots: arithmetic across a driver's wrap, the
// order they are handed out in, and devices that keep none.
#include "LineCounters.h"
#include "PtyPair.h"

#include <QtTest>

using kivocom::LineCounters;

class TestLineCounters : public QObject {
    Q_OBJECT
private slots:
    void sinceOpenAcrossAWrap();
    void handedOutInOrder();
    void devicesWithoutCounters();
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
    QCOMPARE((atOpen + d).rx, now.rx);
}

void TestLineCounters::handedOutInOrder()
{
    LineCounters c;
    uint32_t v = 1;
    for (auto f : kivocom::kCounterOrder)
        c.*f = v++;
    uint32_t out[12] = {};
    QCOMPARE(kivocom::copyCounters(c, out, 12), 11);
    const uint32_t expect[]
        = { c.cts, c.dsr, c.ri, c.dcd, c.rx, c.tx, c.frame, c.parity, c.overrun, c.bufOverrun, c.brk };
    for (int i = 0; i < 11; ++i)
        QCOMPARE(out[i], expect[i]);
    QCOMPARE(out[11], 0u);
    QCOMPARE(kivocom::copyCounters(c, nullptr, 11), 11);
}

void TestLineCounters::devicesWithoutCounters()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    LineCounters c;
    QVERIFY(!kivocom::readDriverCounters(pty.master(), c));
    QVERIFY(!kivocom::readDriverCounters(-1, c));
    QTemporaryFile f;
    QVERIFY(f.open());
    QVERIFY(!kivocom::readDriverCounters(f.handle(), c));
}

QTEST_APPLESS_MAIN(TestLineCounters)
#include "test_linecounters.moc"
