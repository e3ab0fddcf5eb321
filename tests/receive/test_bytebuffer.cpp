// The receive views' byte array against a plain string, across the size
// where it moves into pages of its own and grows there; the stores' counts
// over received bytes against a count byte by byte.
#include "receive/ByteBuffer.h"
#include "receive/ByteCount.h"

#include <QtTest>
#include <cstring>
#include <string>
#include <vector>

class TestByteBuffer : public QObject {
    Q_OBJECT
private slots:
    void keepsItsBytes_data();
    void keepsItsBytes();
    void countsEveryByteValueInEveryPlace();
};

namespace {

// Bytes that tell their place, so a lost or shifted page shows.
std::string counted(size_t from, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((from + i) * 131 % 251);
    return s;
}

bool same(const ByteBuffer &b, const std::string &model)
{
    return b.size() == model.size() && std::memcmp(b.data(), model.data(), model.size()) == 0;
}

} // namespace

void TestByteBuffer::keepsItsBytes_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("total");
    // Byte by byte over the threshold, odd chunks far above it, and one
    // append that jumps from the heap straight to many pages.
    QTest::newRow("bytes") << 1 << (3 << 19);
    QTest::newRow("odd chunks") << 4097 << (12 << 20);
    QTest::newRow("one jump") << (5 << 20) << (10 << 20);
}

void TestByteBuffer::keepsItsBytes()
{
    QFETCH(int, chunk);
    QFETCH(int, total);
    ByteBuffer b;
    std::string model;
    while (model.size() < size_t(total)) {
        const std::string more = counted(model.size(), size_t(chunk));
        if (chunk == 1)
            b.push_back(more[0]);
        else
            b.append(more);
        model += more;
    }
    QVERIFY(same(b, model));
    // Edits in place, then growing again after them.
    b.replace(10, 3, "xyzzy");
    model.replace(10, 3, "xyzzy");
    b.eraseFront(size_t(total) / 3);
    model.erase(0, size_t(total) / 3);
    const std::string tail = counted(7, size_t(total));
    b.append(tail);
    model += tail;
    QVERIFY(same(b, model));
    b.truncate(model.size() - 5);
    model.resize(model.size() - 5);
    b.shrink();
    QVERIFY(same(b, model));
    // A small text after a large one, as after a Clear.
    b.assign("after");
    QVERIFY(same(b, "after"));
    b.append(tail);
    QVERIFY(same(b, "after" + tail));
}

// Each byte value at each place of a word and in the tail, among
// neighbours at the edges of the tests (0, 9/10, 99/100, 127/128, 255), so a
// carry or borrow between bytes shows.
void TestByteBuffer::countsEveryByteValueInEveryPlace()
{
    const uint8_t edges[] = { 0, 1, 9, 10, 11, 99, 100, 101, 127, 128, 255 };
    for (const uint8_t around : edges)
        for (int b = 0; b < 256; ++b)
            for (size_t n = 1; n <= 19; ++n)
                for (size_t at = 0; at < n; ++at) {
                    std::vector<uint8_t> p(n, around);
                    p[at] = uint8_t(b);
                    size_t width = 0;
                    size_t hidden = 0;
                    for (const uint8_t c : p) {
                        width += std::to_string(c).size() + 1;
                        hidden += c == 10 || c == 0 ? 1 : 0;
                    }
                    if (kivo::bytecount::decimalWidth(p.data(), n) != width
                        || kivo::bytecount::linefeedsAndZeros(p.data(), n) != hidden)
                        QFAIL(qPrintable(
                            QString("byte %1 at %2 of %3 among %4: width %5 (want %6), LF and zero %7 (want %8)")
                                .arg(b)
                                .arg(at)
                                .arg(n)
                                .arg(around)
                                .arg(kivo::bytecount::decimalWidth(p.data(), n))
                                .arg(width)
                                .arg(kivo::bytecount::linefeedsAndZeros(p.data(), n))
                                .arg(hidden)));
                }
}

QTEST_APPLESS_MAIN(TestByteBuffer)
#include "test_bytebuffer.moc"
