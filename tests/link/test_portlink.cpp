// The link between the window and the port, with the recording stand-in as
// the library: what it takes goes to every listener once and in order, piece
// by piece; a listener without room leaves the bytes in the library, and one
// that could not keep a piece ends the take; a byte sent goes to the library,
// then to the listeners. And the window's views short of memory: the bytes
// wait in the library until there is room.
#include "link/PortLink.h"
#include "support/Feed.h"
#include "support/Recorder.h"
#include "support/RefusedMemory.h"
#include "window/KIVO_trm5.h"

#include <QtTest>
#include <string>
#include <vector>

namespace {

// Keeps what the link hands it; says no when told to.
struct Listener : kivo::LinkListener {
    Listener(char name, std::string &order) : name(name), order(order) { }

    bool reserve(size_t) override { return room; }
    bool received(const uint8_t *p, size_t n) override
    {
        got.append(reinterpret_cast<const char *>(p), qsizetype(n));
        order += name;
        return keeps;
    }
    void sent(const uint8_t *p, size_t n) override
    {
        sentBytes.append(reinterpret_cast<const char *>(p), qsizetype(n));
        callsBefore = rec::state().calls.size();
    }

    char name;
    std::string &order;
    bool room = true;
    bool keeps = true;
    QByteArray got;
    QByteArray sentBytes;
    size_t callsBefore = 0;
};

// Bytes with a period no piece's size divides, so a piece lost, doubled or
// out of place shows.
QByteArray pattern(int n)
{
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i)
        b[i] = char(i % 251);
    return b;
}

// Three listeners on a link, registered in the order a, b, c.
struct Linked {
    Linked()
    {
        for (Listener *l : all())
            link.addListener(l);
    }
    std::vector<Listener *> all() { return { &a, &b, &c }; }

    std::string order;
    Listener a { 'a', order }, b { 'b', order }, c { 'c', order };
    kivo::PortLink link { 200, nullptr };
};

void arrive(const QByteArray &bytes)
{
    rec::arrive({ bytes.constData(), size_t(bytes.size()) });
}

// Takes until the library holds nothing; a take that brings nothing fails.
void takeAll(kivo::PortLink &link)
{
    while (!rec::state().rx.empty()) {
        const size_t before = rec::state().rx.size();
        link.take();
        QVERIFY2(rec::state().rx.size() < before, "a take brought nothing");
    }
}

constexpr int kMany = 200 * 1024; // more than three pieces

} // namespace

class TestPortLink : public QObject {
    Q_OBJECT
private slots:
    void init() { rec::reset(); }
    void everyListenerEveryPieceInOrder();
    void noRoomLeavesTheBytesInTheLibrary();
    void aPieceNotKeptEndsTheTake();
    void sentToTheLibraryThenToTheListeners();
    void viewsShortOfMemoryLeaveTheBytesWaiting();
};

void TestPortLink::everyListenerEveryPieceInOrder()
{
    Linked t;
    const QByteArray all = pattern(kMany);
    arrive(all);
    takeAll(t.link);
    for (const Listener *l : t.all())
        QVERIFY2(l->got == all, QByteArray(1, l->name).constData());
    // Each piece to all three in the order they registered, then the next.
    QVERIFY2(t.order.size() >= 6 && t.order.size() % 3 == 0, t.order.c_str());
    for (size_t i = 0; i < t.order.size(); ++i)
        QCOMPARE(t.order[i], "abc"[i % 3]);
}

void TestPortLink::noRoomLeavesTheBytesInTheLibrary()
{
    Linked t;
    arrive("waiting\r\n");
    t.b.room = false;
    t.link.take();
    QCOMPARE(rec::state().rx.size(), size_t(9));
    for (const Listener *l : t.all())
        QVERIFY(l->got.isEmpty());
    t.b.room = true;
    t.link.take();
    QVERIFY(rec::state().rx.empty());
    for (const Listener *l : t.all())
        QCOMPARE(l->got, QByteArray("waiting\r\n"));
}

// The one that could not keep it is not the last: those after it still get
// the piece, and the rest waits for the next take.
void TestPortLink::aPieceNotKeptEndsTheTake()
{
    Linked t;
    const QByteArray all = pattern(kMany);
    arrive(all);
    t.b.keeps = false;
    t.link.take();
    QCOMPARE(t.order, std::string("abc"));
    const qsizetype piece = t.a.got.size();
    QVERIFY(piece > 0 && piece < all.size());
    QCOMPARE(qsizetype(rec::state().rx.size()), all.size() - piece);
    for (const Listener *l : t.all())
        QCOMPARE(l->got, all.left(piece));
    t.b.keeps = true;
    takeAll(t.link);
    for (const Listener *l : t.all())
        QCOMPARE(l->got, all);
}

void TestPortLink::sentToTheLibraryThenToTheListeners()
{
    Linked t;
    rec::state().comState = KIVOCOM_OPEN;
    QVERIFY(t.link.send(65));
    QVERIFY(t.link.send(255));
    QCOMPARE(rec::state().calls, rec::sends({ 65, 255 }));
    for (const Listener *l : t.all()) {
        QCOMPARE(l->sentBytes, QByteArray("A\xff"));
        QCOMPARE(l->callsBefore, size_t(2)); // each byte was in the library before they heard of it
        QVERIFY(l->got.isEmpty());
    }
    // A port that is gone or closed took nothing: no listener hears of it.
    for (const int32_t state : { KIVOCOM_LOST, KIVOCOM_CLOSED }) {
        rec::state().comState = state;
        QVERIFY(!t.link.send(66));
    }
    for (const Listener *l : t.all())
        QCOMPARE(l->sentBytes, QByteArray("A\xff"));
}

void TestPortLink::viewsShortOfMemoryLeaveTheBytesWaiting()
{
    rec::state().comState = KIVOCOM_OPEN;
    TForm1 w;
    w.OpenClick();
    // The views' room for a piece is a large allocation; the tick's own
    // work is small.
    refused::from = size_t(256) << 10;
    refused::large = true;
    rec::arrive("hello\r\n");
    w.Timer1Timer();
    refused::large = false;
    QVERIFY(refused::count.load() > 0);
    QCOMPARE(rec::state().rx.size(), size_t(7));
    QCOMPARE(w.MemoTextIn->toPlainText(), QString());
    QVERIFY2(w.Success->toolTip().contains("Kein Speicher mehr frei"), qPrintable(w.Success->toolTip()));
    w.Timer1Timer();
    QVERIFY(rec::state().rx.empty());
    QCOMPARE(w.MemoTextIn->line(0), QString("hello\r"));
    QCOMPARE(w.MemoBinIn->line(0), QString("104 101 108 108 111 13 10 "));
    QVERIFY2(!w.Success->toolTip().contains("Kein Speicher"), qPrintable(w.Success->toolTip()));
}

QTEST_MAIN(TestPortLink)
#include "test_portlink.moc"
