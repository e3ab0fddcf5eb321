// The receive thread of the device port on its own, on a real pseudo-terminal.
// Its idle sleep is set far longer than any check here waits, so whatever
// it does in time it does because it was woken; a thread that is not woken
// fails a check within the idle sleep.
#include "device/Reader.h"
#include "support/PtyPair.h"

#include <QtTest>
#include <fcntl.h>

using namespace kivocom;

namespace {

constexpr int kIdleMs = 5000;
// What the thread does within this, it did because it was woken.
constexpr int kWokenMs = kIdleMs / 5;

int openSlave(const PtyPair &pty)
{
    return ::open(pty.slave().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

QByteArray drained(RxQueue &rx)
{
    QByteArray got;
    while (rx.size() != 0)
        got.append(char(rx.take()));
    return got;
}

} // namespace

class TestReader : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        pty = std::make_unique<PtyPair>();
        QVERIFY(pty->ok());
        pty->makeRaw();
    }
    void cleanup() { pty.reset(); }
    void fullReaderWokenByRoom();
    void stopWakesTheThread();
    void hangUpIsALoss();
    void stopKeepsWhatTheDriverHeld();
    void burstStorageGoesBackWhenQuiet();
    void easedReaderGathersAndWakesAtOnce();

private:
    std::unique_ptr<PtyPair> pty;
};

// Eased, a trickle is read in pieces a wait apart and none of it is lost;
// ease(false) and stop() end such a wait at once. The wait is set far
// longer than any check allows, so a wait that is not ended fails it.
void TestReader::easedReaderGathersAndWakesAtOnce()
{
    constexpr int kEaseMs = 3000;
    Reader r(1 << 16, kIdleMs, kEaseMs);
    QVERIFY(!r.start(openSlave(*pty), "pty"));
    r.ease(true);
    QByteArray all;
    RxQueue rx;
    QByteArray got;
    auto takeFor = [&](int ms) {
        QElapsedTimer t;
        t.start();
        do {
            r.take(rx);
            got += drained(rx);
            QTest::qWait(5);
        } while (t.elapsed() < ms && got.size() < all.size());
    };
    // The first byte is read at once; what follows gathers behind the wait.
    all = "A";
    pty->write(all);
    takeFor(kWokenMs);
    QCOMPARE(got, all);
    for (int i = 1; i < 20; ++i) {
        const QByteArray b(1, char('A' + i));
        all += b;
        pty->write(b);
        QTest::qWait(5);
    }
    takeFor(100);
    QVERIFY2(got == "A", qPrintable(QString("%1 bytes read during the wait").arg(got.size() - 1)));
    r.ease(false);
    takeFor(kWokenMs);
    QCOMPARE(got, all);

    // Not eased, each piece is read as it comes.
    pty->write("x");
    all += 'x';
    takeFor(kWokenMs);
    QCOMPARE(got, all);

    // Eased again: a stop in the middle of the wait ends it, and keeps what came.
    r.ease(true);
    pty->write("y");
    all += 'y';
    QTest::qWait(50);
    pty->write("z");
    all += 'z';
    QElapsedTimer t;
    t.start();
    r.stop();
    QVERIFY2(t.elapsed() < kWokenMs, qPrintable(QString("stop took %1 ms").arg(t.elapsed())));
    r.take(rx);
    got += drained(rx);
    QCOMPARE(got, all);
}

// A full buffer stops the thread; taking from it makes room and wakes it.
void TestReader::fullReaderWokenByRoom()
{
    Reader r(16, kIdleMs);
    QVERIFY(!r.start(openSlave(*pty), "pty"));
    QByteArray all;
    for (int i = 0; i < 64; ++i)
        all.append(char('a' + i % 26));
    pty->write(all);
    RxQueue rx;
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < all.size() && t.elapsed() < kWokenMs) {
        r.take(rx);
        QVERIFY2(rx.size() <= 16, qPrintable(QString("%1 bytes held past the bound").arg(rx.size())));
        got += drained(rx);
        QTest::qWait(5);
    }
    QVERIFY2(
        got == all, qPrintable(QString("%1 of %2 bytes in %3 ms").arg(got.size()).arg(all.size()).arg(t.elapsed())));
    r.stop();
}

void TestReader::stopWakesTheThread()
{
    Reader r(1024, kIdleMs);
    QVERIFY(!r.start(openSlave(*pty), "pty"));
    QTest::qWait(50); // asleep in its wait by now
    QElapsedTimer t;
    t.start();
    r.stop();
    QVERIFY2(t.elapsed() < kWokenMs, qPrintable(QString("stop took %1 ms").arg(t.elapsed())));
    QVERIFY(!r.gone());
}

// The far end hangs up: the thread ends by itself and says so, after what came first.
void TestReader::hangUpIsALoss()
{
    Reader r(1024, kIdleMs);
    QVERIFY(!r.start(openSlave(*pty), "pty"));
    pty->write("last");
    QTest::qWait(50);
    pty->hangUp();
    QVERIFY(QTest::qWaitFor([&] { return r.gone(); }, kWokenMs));
    RxQueue rx;
    r.take(rx);
    QCOMPARE(drained(rx), QByteArray("last"));
    r.stop();
}

// What reached the driver just before stop() is taken along, not dropped with the descriptor.
void TestReader::stopKeepsWhatTheDriverHeld()
{
    Reader r(4096, kIdleMs);
    QVERIFY(!r.start(openSlave(*pty), "pty"));
    QTest::qWait(50);
    QByteArray all;
    for (int i = 0; i < 3000; ++i)
        all.append(char(i % 251));
    pty->write(all);
    r.stop();
    RxQueue rx;
    r.take(rx);
    QCOMPARE(drained(rx), all);
}

// A burst's storage on both sides of the hand-over goes back once takes
// have found nothing for a while; a fast line, whose takes find something
// between their empty ones, keeps it.
void TestReader::burstStorageGoesBackWhenQuiet()
{
    constexpr int quietMs = 30;
    RxBuffer buffer(kQueueBound, quietMs);
    RxQueue rx;
    const std::vector<uint8_t> piece(size_t(256) * 1024, uint8_t('x'));
    size_t read = 0;
    for (int i = 0; i < 4; ++i) {
        QVERIFY(buffer.put(piece.data(), piece.size()));
        buffer.take(rx);
        std::vector<uint8_t> into(piece.size());
        read += rx.takeInto(into.data(), into.size());
        buffer.take(rx); // the empty take that ends each piece
        QVERIFY2(rx.capacity() + buffer.capacity() >= piece.size(), "a fast line's storage went back between pieces");
        QVERIFY(!rx.gaveBack());
    }
    QCOMPARE(read, 4 * piece.size());
    buffer.take(rx);
    QVERIFY2(rx.capacity() + buffer.capacity() >= piece.size(), "storage went back on the first empty take");
    QTest::qWait(2 * quietMs);
    buffer.take(rx);
    QVERIFY2(rx.capacity() <= RxBuffer::kKeep && buffer.capacity() <= RxBuffer::kKeep,
        qPrintable(QString("quiet, still held: %1 and %2 bytes").arg(rx.capacity()).arg(buffer.capacity())));
    // The connection hears of it once, to hand the memory on to the system.
    QVERIFY(rx.gaveBack());
    QVERIFY(!rx.gaveBack());
    // Nothing is dropped with the storage: what comes next is all there.
    QVERIFY(buffer.put(piece.data(), 3));
    buffer.take(rx);
    QCOMPARE(rx.size(), size_t(3));
}

QTEST_GUILESS_MAIN(TestReader)
#include "test_reader.moc"
