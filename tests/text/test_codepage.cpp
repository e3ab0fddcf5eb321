// The line's code page against Windows-1252 as published, all 256 codes,
// written out here rather than taken from the program's own table.
#include "text/Codepage.h"

#include <QtTest>
#include <string_view>

using namespace std::literals;

namespace {

// Code 16 * row + column. The five codes the code page leaves undefined
// (81, 8D, 8F, 90, 9D) are held as the C1 code of the same number, so that
// the bytes come back as they were received.
const std::u16string_view kRows[16] = {
    u"\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\u0008\u0009\u000A\u000B\u000C\u000D\u000E\u000F"sv,
    u"\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001A\u001B\u001C\u001D\u001E\u001F"sv,
    u" !\"#$%&'()*+,-./"sv,
    u"0123456789:;<=>?"sv,
    u"@ABCDEFGHIJKLMNO"sv,
    u"PQRSTUVWXYZ[\\]^_"sv,
    u"`abcdefghijklmno"sv,
    u"pqrstuvwxyz{|}~\u007F"sv,
    u"€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F"sv,
    u"\u0090‘’“”•–—˜™š›œ\u009DžŸ"sv,
    u"\u00A0¡¢£¤¥¦§¨©ª«¬\u00AD®¯"sv,
    u"°±²³´µ¶·¸¹º»¼½¾¿"sv,
    u"ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏ"sv,
    u"ÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞß"sv,
    u"àáâãäåæçèéêëìíîï"sv,
    u"ðñòóôõö÷øùúûüýþÿ"sv,
};

// Row is the high four bits and column the low four, so 0x92 gives row 9, column 2, the right
// single quote. The code must lie in 0..255, as the array's bounds are not checked here.
char16_t published(int code)
{
    return kRows[code / 16][size_t(code % 16)];
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestCodepage : public QObject {
    Q_OBJECT
private slots:
    void tableIsWhole();
    void eachCodeBothWays();
    void textBothWays();
    void outsideTheCodePage();
    void dialogTextAsLineBytes_data();
    void dialogTextAsLineBytes();
    void framedNames();
};

// The reference table is checked before anything is compared with it, since a row one character
// short would shift the codes after the gap. The sv suffix matters for row 0: its literal starts
// with U+0000, and a view built from a plain pointer would end there with length 0.
void TestCodepage::tableIsWhole()
{
    for (const auto &row : kRows)
        QCOMPARE(row.size(), size_t(16));
    QCOMPARE(published(0x80), u'€');
    QCOMPARE(published(0x91), u'‘');
    QCOMPARE(published(0x92), u'’');
}

void TestCodepage::eachCodeBothWays()
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const char16_t want = published(b);
        QVERIFY2(kivo::fromCp1252(uint8_t(b)) == QChar(want),
            qPrintable(QString("%1 decodes as U+%2, not U+%3")
                           .arg(b, 2, 16, QChar('0'))
                           .arg(kivo::fromCp1252(uint8_t(b)).unicode(), 4, 16, QChar('0'))
                           .arg(int(want), 4, 16, QChar('0'))));
        QVERIFY2(kivo::toCp1252(QChar(want)) == b, qPrintable(QString("U+%1").arg(int(want), 4, 16, QChar('0'))));
    }
}

// The 256 bytes go through as one string starting with a zero byte, so decoding has to work by the
// length given and encoding must not stop at U+0000.
void TestCodepage::textBothWays()
{
    QByteArray all;
    QString text;
    for (int b = 0; b < 256; ++b) {
        all.append(char(b));
        text.append(QChar(published(b)));
    }
    QCOMPARE(kivo::decodeCp1252(all.constData(), size_t(all.size())), text);
    QCOMPARE(kivo::encodeCp1252(text), all);
    QCOMPARE(QByteArray::fromStdString(kivo::cp1252Bytes(text)), all);
}

void TestCodepage::outsideTheCodePage()
{
    // U+0080 and U+009F belong here because bytes 0x80 and 0x9F stand for the euro sign and Ÿ.
    // Only the five undefined codes map to the C1 character of their own number.
    for (const char16_t c : { u'ā', u'Ω', u'\u2028', u'\uFFFD', u'\u0100', u'\u009F', u'\u0080' })
        QCOMPARE(kivo::toCp1252(QChar(c)), int('?'));
    QCOMPARE(kivo::encodeCp1252(QString::fromUtf8("a€Ωb")), QByteArray("a\x80?b"));
}

void TestCodepage::dialogTextAsLineBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refused"); // the character named, or empty
    QTest::newRow("ASCII") << QString(">") << QByteArray(">") << QString();
    QTest::newRow("above 127") << QString::fromUtf8("ä»§") << QByteArray("\xe4\xbb\xa7") << QString();
    QTest::newRow("the code page's own 0x80..0x9F") << QString::fromUtf8("€…") << QByteArray("\x80\x85") << QString();
    // A typed question mark must be told apart from the one toCp1252 gives for a character it
    // cannot map, so this text is accepted.
    QTest::newRow("a question mark is one") << QString("?") << QByteArray("?") << QString();
    QTest::newRow("outside") << QString::fromUtf8("OK Ω") << QByteArray() << QString::fromUtf8("Ω");
    // The emoji takes two UTF-16 units, and the refusal has to name the whole character, not half
    // of the pair.
    QTest::newRow("outside the plane") << QString::fromUtf8("a😀") << QByteArray() << QString::fromUtf8("😀");
}

void TestCodepage::dialogTextAsLineBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refused);
    // Starting with old content shows that lineBytes replaces it, on refusal too, where the
    // expected bytes are empty.
    std::string got = "left over";
    const QString why = kivo::lineBytes(text, got);
    QCOMPARE(QByteArray::fromStdString(got), bytes);
    if (refused.isEmpty()) {
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // What arrives as these bytes reads back as the text.
        QCOMPARE(kivo::decodeCp1252(got.data(), got.size()), text);
    } else {
        QVERIFY2(why.startsWith(QString::fromUtf8("„%1“ gibt es in der Codepage").arg(refused)), qPrintable(why));
    }
}

// Drawn framed, as the receive view draws them: the control codes but CR,
// DEL, and the five undefined codes by their number.
void TestCodepage::framedNames()
{
    const char *const control[32] = { "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "TAB", "LF", "VT",
        "FF", nullptr, "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC",
        "FS", "GS", "RS", "US" };
    for (int b = 0; b < 256; ++b) {
        const char *want = nullptr;
        if (b < 32)
            want = control[b];
        else if (b == 0x7F)
            want = "DEL";
        else if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)
            want = b == 0x81 ? "81" : b == 0x8D ? "8D" : b == 0x8F ? "8F" : b == 0x90 ? "90" : "9D";
        // A QByteArray made from a null pointer is empty, so codes without a name, such as CR or
        // the letter A, are expected to compare equal to an empty one.
        QCOMPARE(QByteArray(kivo::controlName(uint8_t(b))), QByteArray(want));
    }
}

// No application object is created, so nothing tested here may need an event loop. The moc include
// below is needed because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestCodepage)
#include "test_codepage.moc"
