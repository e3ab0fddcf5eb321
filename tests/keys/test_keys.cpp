// Real key events on the real entry views, against the recording stand-in.
#include "keys/KeyCodes.h"
#include "support/Recorder.h"
#include "window/KIVO_trm5.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

using Calls = std::vector<std::string>;
using rec::sends;

namespace {

// One key press of a row. Key and text are given apart because platforms send different text for
// the same key: Ctrl+C comes as "c" or as 0x03, and both have to send 3.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    QString text;
};

} // namespace

// A row's values travel through Qt's metatype system, so the list has to be known there. The macro
// specialises a global template and so stands outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Key>)

class TestKeys : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each data row too, so a row compares against its own calls and not
    // those of the row before.
    void init() { rec::reset(); }
    void textEntry_data();
    void textEntry();
    void viewStillActs();
    void pasteIsNotSent();
    void byteEntry_data();
    void byteEntry();
    void digitsSurviveClear();
    void shiftEnterMakesALine();
    void longNumberStaysAsTyped();
    void platformConventions_data();
    void platformConventions();
};

// The codes expected here are those that reach the port: codes above 96 are moved down by 32,
// lower ones go out unchanged. So a is 97 and sends 65, the same as A, while the view shows the
// letter as typed. The text shown mostly ends in a line break because the view starts with one and
// the typing goes in front of it.
void TestKeys::textEntry_data()
{
    QTest::addColumn<QList<Key>>("keys");
    QTest::addColumn<Calls>("sent");
    QTest::addColumn<QString>("shown");
    QTest::newRow("small a") << QList<Key> { { Qt::Key_A, {}, "a" } } << sends({ 65 }) << "a\n";
    QTest::newRow("capital A") << QList<Key> { { Qt::Key_A, Qt::ShiftModifier, "A" } } << sends({ 65 }) << "A\n";
    QTest::newRow("a umlaut") << QList<Key> { { Qt::Key_Adiaeresis, {}, QString::fromUtf8("ä") } } << sends({ 196 })
                              << QString::fromUtf8("ä\n");
    QTest::newRow("sharp s") << QList<Key> { { Qt::Key_ssharp, {}, QString::fromUtf8("ß") } } << sends({ 191 })
                             << QString::fromUtf8("ß\n");
    QTest::newRow("euro") << QList<Key> { { Qt::Key_unknown, {}, QString::fromUtf8("€") } } << sends({ 96 })
                          << QString::fromUtf8("€\n");
    // A character the code page lacks goes out as a question mark, 63, which is below the boundary
    // and not moved; the view keeps the character itself.
    QTest::newRow("not in code page") << QList<Key> { { Qt::Key_unknown, {}, QString::fromUtf8("☃") } } << sends({ 63 })
                                      << QString::fromUtf8("☃\n");
    QTest::newRow("braces") << QList<Key> { { Qt::Key_BraceLeft, {}, "{" }, { Qt::Key_AsciiTilde, {}, "~" } }
                            << sends({ 91, 94 }) << "{~\n";
    QTest::newRow("DEL") << QList<Key> { { Qt::Key_Backspace, Qt::ControlModifier, QString(QChar(127)) } }
                         << sends({ 95 }) << "\n";
    // Ctrl and a letter make a control code, 99 & 31 = 3 for c, and the view gets no character.
    QTest::newRow("Ctrl+C") << QList<Key> { { Qt::Key_C, Qt::ControlModifier, "c" } } << sends({ 3 }) << "\n";
    QTest::newRow("Ctrl+C, X11 text") << QList<Key> { { Qt::Key_C, Qt::ControlModifier, "\x03" } } << sends({ 3 })
                                      << "\n";
    QTest::newRow("Escape") << QList<Key> { { Qt::Key_Escape, {}, "\x1b" } } << sends({ 27 }) << "\n";
    QTest::newRow("Enter") << QList<Key> { { Qt::Key_Return, {}, "\r" } } << sends({ 13 }) << "\n\n";
    QTest::newRow("keypad Enter") << QList<Key> { { Qt::Key_Enter, Qt::KeypadModifier, "\r" } } << sends({ 13 })
                                  << "\n\n";
    QTest::newRow("Backspace") << QList<Key> { { Qt::Key_X, {}, "x" }, { Qt::Key_Backspace, {}, "\b" } }
                               << sends({ 88, 8 }) << "\n";
    QTest::newRow("modifiers alone") << QList<Key> { { Qt::Key_Shift, Qt::ShiftModifier, "" },
        { Qt::Key_Control, Qt::ControlModifier, "" } }
                                     << Calls {} << "\n";
    QTest::newRow("arrow") << QList<Key> { { Qt::Key_Left, {}, "" } } << Calls {} << "\n";
    // Keys that type no character send nothing, whatever text the platform
    // gives them (X11 gives Delete 0x7F).
    const Qt::Key none[] = { Qt::Key_Delete, Qt::Key_Insert, Qt::Key_Up, Qt::Key_Down, Qt::Key_Right, Qt::Key_Home,
        Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_F1, Qt::Key_F5, Qt::Key_F12, Qt::Key_Print,
        Qt::Key_Pause, Qt::Key_Menu };
    for (Qt::Key k : none) // (Delete removes the line break after the cursor)
        QTest::addRow("%s", qPrintable(QKeySequence(k).toString()))
            << QList<Key> { { k, {}, "" } } << Calls {} << (k == Qt::Key_Delete ? "" : "\n");
    // The text alone would read as DEL, 127. The key decides, so nothing is sent, while the view
    // still deletes the line break after the cursor.
    QTest::newRow("Delete, X11 text") << QList<Key> { { Qt::Key_Delete, {}, QString(QChar(127)) } } << Calls {} << "";
    QTest::newRow("keypad Delete") << QList<Key> { { Qt::Key_Delete, Qt::KeypadModifier, QString(QChar(127)) } }
                                   << Calls {} << "";
    QTest::newRow("Ctrl+Delete") << QList<Key> { { Qt::Key_Delete, Qt::ControlModifier, QString(QChar(127)) } }
                                 << Calls {} << "";
    QTest::newRow("Shift+Insert") << QList<Key> { { Qt::Key_Insert, Qt::ShiftModifier, "" } } << Calls {} << "\n";
    QTest::newRow("keypad Home, NumLock off")
        << QList<Key> { { Qt::Key_Home, Qt::KeypadModifier, "" } } << Calls {} << "\n";
    // The same keypad key as in the row above, now typing a digit: the keypad modifier must not
    // keep 55 from being sent.
    QTest::newRow("keypad 7, NumLock on")
        << QList<Key> { { Qt::Key_7, Qt::KeypadModifier, "7" } } << sends({ 55 }) << "7\n";
    QTest::newRow("Alt+a") << QList<Key> { { Qt::Key_A, Qt::AltModifier, "a" } } << Calls {} << "\n";
    QTest::newRow("Alt+Shift+a") << QList<Key> { { Qt::Key_A, Qt::AltModifier | Qt::ShiftModifier, "A" } } << Calls {}
                                 << "\n";
    // Alt alone keeps a character from being typed, but with Ctrl it stands for AltGr: @ goes out
    // as 64 and is not masked to a control code.
    QTest::newRow("AltGr as Ctrl+Alt") << QList<Key> { { Qt::Key_At, Qt::ControlModifier | Qt::AltModifier, "@" } }
                                       << sends({ 64 }) << "@\n";
    // Line breaks: each is a real line, and the handler sees 13 (10 for Ctrl).
    QTest::newRow("Shift+Enter") << QList<Key> { { Qt::Key_A, {}, "a" }, { Qt::Key_Return, Qt::ShiftModifier, "\r" },
        { Qt::Key_B, {}, "b" } } << sends({ 65, 13, 66 })
                                 << "a\nb\n";
    QTest::newRow("Shift+keypad Enter") << QList<Key> { { Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier,
        "\r" } } << sends({ 13 }) << "\n\n";
    // Ctrl changes the code from 13 to 10, but the view still gets its line break.
    QTest::newRow("Ctrl+Enter") << QList<Key> { { Qt::Key_Return, Qt::ControlModifier, "\r" } } << sends({ 10 })
                                << "\n\n";
    QTest::newRow("Alt+Enter") << QList<Key> { { Qt::Key_Return, Qt::AltModifier, "\r" } } << Calls {} << "\n";
    // Around the 96 boundary of the code moved down by 32.
    QTest::newRow("96 grave") << QList<Key> { { Qt::Key_QuoteLeft, {}, "`" } } << sends({ 96 }) << "`\n";
    QTest::newRow("97 a") << QList<Key> { { Qt::Key_A, {}, "a" } } << sends({ 65 }) << "a\n";
    // With no text from the platform, the key and Ctrl still have to give 127, which goes out as
    // 127 - 32 = 95.
    QTest::newRow("127 Ctrl+Backspace") << QList<Key> { { Qt::Key_Backspace, Qt::ControlModifier, "" } }
                                        << sends({ 95 }) << "\n";
    QTest::newRow("128 euro") << QList<Key> { { Qt::Key_unknown, {}, QString::fromUtf8("€") } } << sends({ 96 })
                              << QString::fromUtf8("€\n");
    QTest::newRow("255 y diaeresis") << QList<Key> { { Qt::Key_ydiaeresis, {}, QString::fromUtf8("ÿ") } }
                                     << sends({ 223 }) << QString::fromUtf8("ÿ\n");
}

// Builds the events by hand instead of with QTest::keyClick, so that a row can pair a key with
// whatever text a platform may give it. sendEvent returns once the event is handled, so the
// recording can be compared right after the loop.
void TestKeys::textEntry()
{
    QFETCH(QList<Key>, keys);
    QFETCH(Calls, sent);
    QFETCH(QString, shown);
    TForm1 w;
    w.show();
    w.MemoTextOut->setFocus();
    // The typed text has to go in front of the line break the view starts with; the rows count on
    // it, as in "a\n", and the Delete rows need that break after the cursor.
    w.MemoTextOut->moveCursor(QTextCursor::Start);
    for (const Key &k : keys) {
        QKeyEvent press(QEvent::KeyPress, k.key, k.mods, k.text);
        QApplication::sendEvent(w.MemoTextOut, &press);
        QKeyEvent release(QEvent::KeyRelease, k.key, k.mods, k.text);
        QApplication::sendEvent(w.MemoTextOut, &release);
    }
    // Compares the whole recording, so a call made merely by creating or showing the window would
    // fail the row as well.
    QCOMPARE(rec::state().calls, sent);
    QCOMPARE(w.MemoTextOut->toPlainText(), shown);
    // Every line break is a line of its own.
    QVERIFY(!w.MemoTextOut->toPlainText().contains(QChar::LineSeparator));
    // toPlainText gives a soft break as '\n' too, so the count of blocks is what tells it from a
    // real line: "a\nb\n" has two breaks and needs 3 blocks.
    QCOMPARE(w.MemoTextOut->document()->blockCount(), int(shown.count('\n')) + 1);
}

// The handler must not swallow the key: the view still inserts, copies and moves the focus while
// the code is sent.
void TestKeys::viewStillActs()
{
    TForm1 w;
    w.show();
    // The check of the focus widget further down needs an active window; without one Qt reports no
    // focus.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.MemoTextOut->setFocus();
    QTest::keyClicks(w.MemoTextOut, "kivo");
    QCOMPARE(rec::state().calls, sends({ 75, 73, 86, 79 }));
    w.MemoTextOut->selectAll();
    QTest::keyClick(w.MemoTextOut, Qt::Key_C, Qt::ControlModifier);
    // Ctrl+C does both: the selection is copied, with the line break the view started with, and 3
    // is sent after the four letters.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("kivo\n"));
    QCOMPARE(rec::state().calls.back(), std::string("SENDBYTE 3"));
    // Tab sends nothing and moves on to the next control.
    rec::reset();
    // The recording was emptied just before, so an empty list here speaks for Tab alone.
    QTest::keyClick(w.MemoTextOut, Qt::Key_Tab);
    QVERIFY(rec::state().calls.empty());
    QCOMPARE(QApplication::focusWidget(), w.MemoTextIn);
    // Typing into the receive view sends nothing.
    QTest::keyClicks(w.MemoTextIn, "abc");
    QVERIFY(rec::state().calls.empty());
}

void TestKeys::pasteIsNotSent()
{
    TForm1 w;
    w.show();
    QGuiApplication::clipboard()->setText("pasted");
    w.MemoTextOut->setFocus();
    QTest::keyClick(w.MemoTextOut, Qt::Key_V, Qt::ControlModifier);
    // The single code is that of Ctrl+V itself, 118 & 31 = 22; the six pasted letters reach the
    // view but not the port.
    QCOMPARE(rec::state().calls, sends({ 22 }));
    QVERIFY(w.MemoTextOut->toPlainText().contains("pasted"));
}

// Digits gather into one number, which Enter sends as a byte: values above 255 go out as 255, and
// other characters are passed over. The rows around 2^31 and 2^32 guard the gathering against
// overflow: cut to 32 bits, 4294967296 would be 0 and not 255.
void TestKeys::byteEntry_data()
{
    QTest::addColumn<QString>("typed"); // '\r' Enter, '\b' Backspace
    QTest::addColumn<Calls>("sent");
    QTest::newRow("65") << "65\r" << sends({ 65 });
    QTest::newRow("300") << "300\r" << sends({ 255 });
    QTest::newRow("eleven nines") << "99999999999\r" << sends({ 255 });
    QTest::newRow("2^31") << "2147483648\r" << sends({ 255 });
    QTest::newRow("2^32") << "4294967296\r" << sends({ 255 });
    QTest::newRow("256") << "256\r" << sends({ 255 });
    QTest::newRow("255") << "255\r" << sends({ 255 });
    QTest::newRow("leading zeros") << "000254\r" << sends({ 254 });
    QTest::newRow("Enter alone") << "\r" << sends({ 0 });
    QTest::newRow("letter skipped") << "1x2\r" << sends({ 12 });
    // Backspace takes the 2 out of the view but not out of the number, so 12 and then 3 make 123.
    QTest::newRow("Backspace keeps digits") << "12\b3\r" << sends({ 123 });
    QTest::newRow("two numbers") << "255\r1\r" << sends({ 255, 1 });
    QTest::newRow("no Enter") << "42" << Calls {};
}

void TestKeys::byteEntry()
{
    QFETCH(QString, typed);
    QFETCH(Calls, sent);
    TForm1 w;
    w.show();
    w.MemoBinOut->setFocus();
    for (QChar c : typed) {
        if (c == '\r')
            QTest::keyClick(w.MemoBinOut, Qt::Key_Return);
        else if (c == '\b')
            QTest::keyClick(w.MemoBinOut, Qt::Key_Backspace);
        else
            QTest::keyClicks(w.MemoBinOut, QString(c));
    }
    QCOMPARE(rec::state().calls, sent);
    // Here view and number part: the view holds 13 where 123 was sent.
    if (typed == "12\b3\r")
        QVERIFY(w.MemoBinOut->toPlainText().startsWith("13\n"));
}

// Clear empties the views but not the number being typed: the 4 from before it and the 2 after it
// make 4 * 10 + 2 = 42.
void TestKeys::digitsSurviveClear()
{
    TForm1 w;
    w.show();
    QTest::keyClicks(w.MemoBinOut, "4");
    QTest::mouseClick(w.Clear, Qt::LeftButton);
    QTest::keyClicks(w.MemoBinOut, "2");
    QTest::keyClick(w.MemoBinOut, Qt::Key_Return);
    QCOMPARE(rec::state().calls, sends({ 42 }));
}

// Shift+Enter in the byte field starts a real line, so RESET writes "255"
// where the user sees line TextLine.
void TestKeys::shiftEnterMakesALine()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.MemoBinOut->setFocus();
    QTest::keyClicks(w.MemoBinOut, "7");
    QTest::keyClick(w.MemoBinOut, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(w.MemoBinOut, "8");
    // Shift+Enter ends the number just as Enter does, so 7 is out; the 8 still waits for its Enter
    // and is not sent.
    QCOMPARE(rec::state().calls, sends({ 7 }));
    // The lines are "7", "8" and the empty one the view started with. A soft break would leave 2
    // blocks.
    QCOMPARE(w.MemoBinOut->document()->blockCount(), 3);
    rec::reset();
    // Lines count from 0, so 1 is the line holding "8", which the button then overwrites with
    // "255".
    w.TextLine = 1;
    w.Button3Click();
    QCOMPARE(w.MemoBinOut->toPlainText(), QString("7\n255\n"));
    QCOMPARE(rec::callsOf("SENDBYTE"), sends({ 255, 13, 82 }));
}

// Digits typed without end into the byte field: the field keeps them as one
// line and sends what they make, and the line wraps at the edge, all as with
// a short number; a short line with blanks still wraps at its blanks.
void TestKeys::longNumberStaysAsTyped()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.MemoBinOut->setFocus();
    QPlainTextEdit *field = w.MemoBinOut;
    const int viewWidth = field->viewport()->width();
    // Counts the rows a line takes on the screen, not its characters. The layout has to be brought
    // up to date first, or the count could be that of an earlier state.
    const auto rowsOf = [field](int block) {
        field->document()->documentLayout()->documentSize(); // laid out
        return field->document()->findBlockByNumber(block).layout()->lineCount();
    };

    // A short line: "12" alone on the first row, the long word after it broken at the edge.
    QTest::keyClicks(field, "12 34567890123456789012345678901234567890");
    // Three characters are "12" and its blank: the usual wrap breaks at the blank before it breaks
    // the long word.
    QCOMPARE(field->document()->findBlockByNumber(0).layout()->lineAt(0).textLength(), 3);
    QVERIFY(rowsOf(0) > 2);
    QTest::keyClick(field, Qt::Key_Return);
    // The blank is passed over like a letter, and the number from the remaining digits is far
    // above 255.
    QCOMPARE(rec::state().calls, sends({ 255 }));
    rec::reset();

    // 3000 digits, three times kLongLine, so the view changes its wrap midway, while the line is
    // still being typed.
    const QString digits = QString("0123456789").repeated(300);
    QTest::keyClicks(field, digits);
    QCOMPARE(field->document()->findBlockByNumber(1).text(), digits);
    const int advance = QFontMetrics(field->font()).horizontalAdvance(digits);
    // The whole division gives the least number of rows the digits need: 1050 pixels in a view 500
    // wide give 2, and the line really takes 3. Fewer rows than that would mean digits running
    // past the edge.
    QVERIFY2(rowsOf(1) >= advance / viewWidth, qPrintable(QString("%1 rows").arg(rowsOf(1))));
    QVERIFY(rec::state().calls.empty());
    // The first Enter sends the long number as 255. The 7 after it shows that the next number
    // starts from nothing.
    QTest::keyClicks(field, "\r7\r");
    QCOMPARE(rec::state().calls, sends({ 255, 7 }));
    // The text has no break at the places where rows were wrapped. The two at the end are the last
    // Enter's and the one the view started with.
    QCOMPARE(field->toPlainText(), "12 34567890123456789012345678901234567890\n" + digits + "\n7\n\n");

    // Emptied, the field wraps short lines at their blanks again.
    w.ClearClick();
    QTest::keyClicks(field, "12 34567890123456789012345678901234567890");
    QCOMPARE(field->document()->findBlockByNumber(0).layout()->lineAt(0).textLength(), 3);
}

// Tests the key rules by themselves, so the codes are those before the move down by 32: a is 97
// here and 65 in textEntry. An empty list means that the key types nothing, and menu is true where
// the key should be left to the menus.
void TestKeys::platformConventions_data()
{
    QTest::addColumn<bool>("mac");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVector<int>>("codes");
    QTest::addColumn<bool>("menu");
    const Qt::KeyboardModifiers none {};
    // Qt reports macOS's Control key as Meta and its Command key as Control.
    const auto macCtrl = Qt::MetaModifier, command = Qt::ControlModifier;
    auto row = [](const char *name, bool mac, int key, Qt::KeyboardModifiers mods, const QString &text,
                   const QVector<int> &codes,
                   bool menu = false) { QTest::newRow(name) << mac << key << mods << text << codes << menu; };
    row("PC a", false, Qt::Key_A, none, "a", { 97 });
    row("Mac a", true, Qt::Key_A, none, "a", { 97 });
    row("PC Ctrl+C", false, Qt::Key_C, Qt::ControlModifier, "c", { 3 });
    row("Mac Control+C", true, Qt::Key_C, macCtrl, "c", { 3 });
    row("Mac Control+C, control text", true, Qt::Key_C, macCtrl, "\x03", { 3 });
    // Command arrives as the Control modifier, so the same event that gives 3 under the PC rules
    // must give no code here.
    row("Mac Command+C copies", true, Qt::Key_C, command, "c", {});
    row("PC Meta+C types", false, Qt::Key_C, Qt::MetaModifier, "c", { 99 });
    row("PC Ctrl+Enter", false, Qt::Key_Return, Qt::ControlModifier, "\r", { 10 });
    row("Mac Control+Enter", true, Qt::Key_Return, macCtrl, "\r", { 10 });
    row("Mac Command+Enter", true, Qt::Key_Return, command, "\r", {});
    row("PC Ctrl+Backspace", false, Qt::Key_Backspace, Qt::ControlModifier, "\x7f", { 127 });
    row("Mac Control+Backspace", true, Qt::Key_Backspace, macCtrl, "\x7f", { 127 });
    // The text says 127, but the key without Control is a plain Backspace and has to give 8.
    row("Mac Backspace", true, Qt::Key_Backspace, none, "\x7f", { 8 });
    // The mask works for more than letters: [ is 91, and 91 & 31 = 27, the code of Escape.
    row("PC Ctrl+[", false, Qt::Key_BracketLeft, Qt::ControlModifier, "[", { 27 });
    row("Mac Control+[", true, Qt::Key_BracketLeft, macCtrl, "[", { 27 });
    // Alt opens menus on a PC; Ctrl+Alt is AltGr there and types. Option types on a Mac.
    row("PC Alt+X", false, Qt::Key_X, Qt::AltModifier, "x", {}, true);
    // The code follows the text and not the key: Option+5 gives the 91 of "[", not the 53 of the
    // digit.
    row("Mac Option+5", true, Qt::Key_5, Qt::AltModifier, "[", { 91 });
    row("PC AltGr+Q", false, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, "@", { 64 });
    row("Mac Control+Option+Q", true, Qt::Key_Q, macCtrl | Qt::AltModifier, "@", { 64 });
    row("PC Alt alone", false, Qt::Key_Alt, Qt::AltModifier, "", {});
}

void TestKeys::platformConventions()
{
    QFETCH(bool, mac);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(QString, text);
    QFETCH(QVector<int>, codes);
    QFETCH(bool, menu);
    // The convention is passed in and not taken from the platform, so both sets of rows run on
    // either system. No window is needed, just the event.
    const kivo::KeyConvention &keys = mac ? kivo::kMacKeys : kivo::kPcKeys;
    const QKeyEvent e(QEvent::KeyPress, key, mods, text);
    QCOMPARE(kivo::typedCodes(e, keys), codes);
    QCOMPARE(kivo::isMenuKey(e, keys), menu);
}

// The tests create real widgets, so they need the application object that this macro's main sets
// up.
QTEST_MAIN(TestKeys)
#include "test_keys.moc"
