/*
 * Checks a forgiving conversion of text to a 32-bit int that yields a number even for text without
 * one. A table pairs each text with its expected value, and a single test body runs once per row,
 * so a new case needs only a new row. The rows cover blanks and signs, the stop at the first
 * foreign character, hexadecimal prefixes, and the limits where further digits are no longer
 * taken.
 */
#include "text/Lenient.h"

#include <QtTest>

class TestLenient : public QObject {
    Q_OBJECT
private slots:
    void convert_data();
    void convert();
};

void TestLenient::convert_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    // The selectors' own texts.
    QTest::newRow("item") << "2" << 2;
    QTest::newRow("item with blank") << "8 " << 8;
    QTest::newRow("ten with blank") << "10 " << 10;
    QTest::newRow("typed 12") << "12" << 12;
    // Signs keep only when the number runs to the end.
    QTest::newRow("minus") << "-7" << -7;
    // The trailing blank stops the reading before the end of the text, so the minus is dropped.
    QTest::newRow("minus, blank after") << "-7 " << 7;
    QTest::newRow("plus") << "+5" << 5;
    QTest::newRow("blanks first") << "   -3" << -3;
    QTest::newRow("sign alone") << "-" << 0;
    QTest::newRow("two signs") << "--3" << 0;
    QTest::newRow("sign then blank") << "- 5" << 0;
    // Stops at the first other character.
    QTest::newRow("digits then letter") << "3a" << 3;
    QTest::newRow("letter first") << "a3" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("only blanks") << "   " << 0;
    QTest::newRow("tab is not a blank") << "\t1" << 0;
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("\xd9\xa3") << 0;
    // Hexadecimal prefixes.
    QTest::newRow("dollar") << "$1F" << 31;
    QTest::newRow("x") << "x1f" << 31;
    QTest::newRow("X") << "X10" << 16;
    QTest::newRow("0x") << "0x10" << 16;
    QTest::newRow("0X") << "0X10" << 16;
    QTest::newRow("prefix alone") << "$" << 0;
    QTest::newRow("sign before prefix") << "-$5" << 0;
    QTest::newRow("hex then other") << "$1g" << 1;
    QTest::newRow("plain zero") << "0" << 0;
    // 32-bit patterns and the overflow stops.
    QTest::newRow("largest") << "2147483647" << 2147483647;
    QTest::newRow("wraps") << "2147483648" << int(0x80000000u);
    QTest::newRow("wraps more") << "2147483649" << int(0x80000001u);
    QTest::newRow("most negative") << "-2147483648" << int(0x80000000u);
    // After nine digits the value is 214748365, already above 214748364, so the last 0 is not
    // taken.
    QTest::newRow("stops before tenth digit") << "2147483650" << 214748365;
    QTest::newRow("eleven nines") << "99999999999" << 999999999;
    // Stopping after nine nines leaves text unread, which drops the sign just as a trailing blank
    // does.
    QTest::newRow("stop loses sign") << "-99999999999" << 999999999;
    QTest::newRow("hex all ones") << "$FFFFFFFF" << -1;
    QTest::newRow("hex top bit") << "0x80000000" << int(0x80000000u);
    QTest::newRow("hex stops at ninth digit") << "$123456789" << 0x12345678;
    // At the stops themselves: a value of 2^28 takes no more hexadecimal
    // digits, one less still does; 214748364 takes a tenth decimal digit.
    QTest::newRow("hex at 2^28") << "$100000001" << 0x10000000;
    // Seven F's give 0x0FFFFFFF, one below 2^28, so the eighth digit still fits: times 16 plus 1
    // is 0xFFFFFFF1.
    QTest::newRow("hex just below 2^28") << "$FFFFFFF1" << int(0xFFFFFFF1u);
    QTest::newRow("decimal at the stop") << "2147483641" << 2147483641;
    // The digits wrap to 0x80000001, and negating that in 32 bits gives 0x7FFFFFFF.
    QTest::newRow("decimal at the stop, minus") << "-2147483649" << 2147483647;
}

void TestLenient::convert()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(kivo::lenientToInt(text), value);
}

QTEST_APPLESS_MAIN(TestLenient)
#include "test_lenient.moc"
