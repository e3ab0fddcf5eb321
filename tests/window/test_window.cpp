// The window offscreen against the recording stand-in: what a user sees at
// start, and what Open and Close hand to the library.
#include "support/Recorder.h"
#include "text/TipText.h"
#include "window/KIVO_trm5.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QtTest>

using Calls = std::vector<std::string>;

// Drives a TForm1 with synthesized mouse and key events or by calling its handlers directly, then
// compares the widgets with the calls logged in rec::state(). That state is shared and works in
// both directions: a test sets openResult, reason, comState, the line states or rx before it acts,
// and reads calls afterwards. The poll is run by calling Timer1Timer, so no result depends on the
// 200 ms interval. Slots whose names end in _data fill the table for the slot of the same name. A
// few tests need no form and check the title, the tip wrapping and the line views on their own.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and again before each data row. Settings such as
    // openResult = 0, and calls logged by an earlier row, therefore don't reach the next one.
    void init() { rec::reset(); }
    void startState();
    void title_data();
    void title();
    void lineOperations();
    void openModeString_data();
    void openModeString();
    void openOrderOfCalls();
    void openFailureShowsReason();
    void closeBeforeOpen();
    void timerFailure();
    void lostDeviceShowsError();
    void portTooltips();
    void textViewEditing();
    void accessibleAndKeyboard();
    void nothingOverlaps();
    void stopSelThroughInput_data();
    void stopSelThroughInput();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void statusFitsItsText();
    void longReasonWraps();
    void tipRows_data();
    void tipRows();
    void shownTipKeepsItsRows();
    void indicatorsOneAtATime_data();
    void indicatorsOneAtATime();
    void germanContextMenu();
};

namespace {

// What a person does with StopSel before pressing Open.
enum class Stop { Untouched, Typed1, Picked1ByMouse, Picked1ByKeys, Picked1TypedOver, DownDown, Wheel };

// Types into the focused control, key by key, as a keyboard does.
void typeKeys(const QString &text)
{
    // The focus widget is looked up again for every key, so the text follows the focus if a key
    // moves it. toLatin1 turns a character outside Latin-1 into 0, so this helper suits plain
    // digits and letters; textViewEditing builds its own event for an umlaut.
    for (QChar c : text)
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
}

// Clicks the inner line edit but expects the focus on the Selector itself, because an editable
// combo box is the focus proxy of its line edit. A failing check returns from this helper alone;
// the calling test is marked failed but runs on.
void clickField(Selector *s)
{
    QTest::mouseClick(s->lineEdit(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), s);
}

// Opens the list with the mouse and picks item i: with a click, or with Down
// and Enter in the open list.
void pickFromList(Selector *s, int i, bool mouse)
{
    // The option is filled by hand because QComboBox keeps its own initStyleOption protected. The
    // editable flag and the sub-controls are set since a style may place the arrow differently for
    // an editable box, and a click outside the arrow would land in the text field instead of
    // opening the list.
    QStyleOptionComboBox opt;
    opt.initFrom(s);
    opt.editable = true;
    opt.subControls = QStyle::SC_All;
    const QRect arrow = s->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, s);
    QTest::mouseClick(s, Qt::LeftButton, {}, arrow.center());
    QAbstractItemView *list = s->view();
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    if (mouse) {
        // The list ignores a release that comes too soon after it opened.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        // visualRect answers in viewport coordinates, so both the move and the click go to the
        // viewport and not to the list. The move comes first so that the list tracks the item
        // under the pointer before it is pressed.
        const QPoint at = list->visualRect(s->model()->index(i, 0)).center();
        QTest::mouseMove(list->viewport(), at);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    } else {
        // Starting from item 0 makes the count of Down presses equal to the index: for i = 1 one
        // press leads to item 1, whatever was current when the list opened.
        list->setCurrentIndex(s->model()->index(0, 0));
        for (int k = 0; k < i; ++k)
            QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
    }
    // Waits for the popup to go, since while it is up it would take the next click meant for the
    // form.
    QTRY_VERIFY(!list->window()->isVisible());
}

} // namespace

// Lets Stop travel through QVariant, which addColumn and QFETCH use. It has to stand at global
// scope, after the enum and before the first use of Stop as a column type.
Q_DECLARE_METATYPE(Stop)

void TestWindow::stopSelThroughInput_data()
{
    QTest::addColumn<Stop>("stop");
    QTest::addColumn<bool>("byTab"); // reach Open with Tab and press Space, or click it
    // The whole string handed to OPENCOM. The blank after the 8 belongs to the text "8 " in
    // BitsSel and goes through unchanged, so trimming it would fail every row here.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("stopAfter");
    // StopSel starts with the text "1" but no selected item (index -1). In that state Open sends 2
    // stop bits and changes the shown text to "2", which is why stopAfter differs from the text at
    // start.
    QTest::newRow("six Tabs, Space") << Stop::Untouched << true << "COM2:1200,N,8 ,2"
                                     << "2";
    QTest::newRow("untouched, click") << Stop::Untouched << false << "COM2:1200,N,8 ,2"
                                      << "2";
    QTest::newRow("1 typed, click") << Stop::Typed1 << false << "COM2:1200,N,8 ,2"
                                    << "2";
    // Typing leaves the index at -1, so a typed "1" still opens with 2. The Tabs also carry the
    // focus through StopSel, which must not turn the typed text into a selected item.
    QTest::newRow("1 typed, Tabs") << Stop::Typed1 << true << "COM2:1200,N,8 ,2"
                                   << "2";
    // Item 1 picked gives index 1, and now the mode ends in 1. The selected index decides here, as
    // the field reads "1" in the typed rows too.
    QTest::newRow("1 picked by mouse") << Stop::Picked1ByMouse << false << "COM2:1200,N,8 ,1"
                                       << "1";
    QTest::newRow("1 picked by keys, Tabs") << Stop::Picked1ByKeys << true << "COM2:1200,N,8 ,1"
                                            << "1";
    // Typing over a picked item drops the selection again. The text is "1" before and after, yet
    // the result moves from 1 back to 2.
    QTest::newRow("1 picked, typed over") << Stop::Picked1TypedOver << false << "COM2:1200,N,8 ,2"
                                          << "2";
    // From index -1 the first Down selects item 0 and the second item 1, so this ends like a pick
    // of item 1.
    QTest::newRow("Down Down on the closed box") << Stop::DownDown << true << "COM2:1200,N,8 ,1"
                                                 << "1";
    QTest::newRow("wheel on the closed box") << Stop::Wheel << false << "COM2:1200,N,8 ,2"
                                             << "2";
}

// Runs one row in three steps: it handles StopSel as the row says, reaches Open by keyboard or
// mouse, and compares the mode string and what the fields show afterwards. The window has to be
// active first, because the key helpers depend on a focus widget.
void TestWindow::stopSelThroughInput()
{
    QFETCH(Stop, stop);
    QFETCH(bool, byTab);
    QFETCH(QString, mode);
    QFETCH(QString, stopAfter);
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    Selector *s = w.StopSel;
    switch (stop) {
    case Stop::Untouched:
        break;
    case Stop::Typed1:
        clickField(s);
        // Selecting the old text makes the typed key replace it; otherwise the field would read
        // "11".
        s->lineEdit()->selectAll();
        typeKeys("1");
        QCOMPARE(s->currentText(), QString("1"));
        break;
    case Stop::Picked1ByMouse:
    // Both cases start with the same pick, and the index check proves that it worked. Without that
    // check the typed-over row could pass with nothing picked, as an untouched field gives the
    // same result.
    case Stop::Picked1TypedOver:
        pickFromList(s, 1, true);
        QCOMPARE(s->selectedIndex(), 1);
        if (stop == Stop::Picked1TypedOver) {
            clickField(s);
            s->lineEdit()->selectAll();
            typeKeys("1");
        }
        break;
    case Stop::Picked1ByKeys:
        pickFromList(s, 1, false);
        QCOMPARE(s->selectedIndex(), 1);
        break;
    case Stop::DownDown:
        clickField(s);
        QTest::keyClick(s, Qt::Key_Down);
        QTest::keyClick(s, Qt::Key_Down);
        break;
    case Stop::Wheel: {
        // One notch down from no selection picks item 0.
        const QPoint at = s->rect().center();
        // The angle delta counts eighths of a degree, so -120 is one notch of 15 degrees towards
        // the user. sendEvent delivers it at once, so the index can be read on the line after the
        // next.
        QWheelEvent wheel(at, s->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(s, &wheel);
        QCOMPARE(s->selectedIndex(), 0);
        break;
    }
    }
    if (byTab) {
        // From wherever the focus is back to ComSel, then Tab on to Open.
        w.ComSel->setFocus(Qt::MouseFocusReason);
        // Six Tabs lead from ComSel over BaudSel, ParitySel, BitsSel, StopSel and PufferSel to
        // Open. A control added between them changes this count as well as the order list in
        // startState.
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.Open);
        QTest::keyClick(w.Open, Qt::Key_Space);
    } else {
        QTest::mouseClick(w.Open, Qt::LeftButton);
        // The click must also move the focus to Open, so that the field just edited is left in the
        // same way as with Tab.
        QCOMPARE(QApplication::focusWidget(), w.Open);
    }
    // The whole list is compared, not just its last entry, so a second OPENCOM from one press
    // would fail too.
    QCOMPARE(rec::callsOf("OPENCOM"), Calls { "OPENCOM " + mode.toStdString() });
    QCOMPARE(s->currentText(), stopAfter);
    QCOMPARE(w.BitsSel->currentText(), QString("8 "));
    // Opening rewrites StopSel but must leave BitsSel as it was: the text "8 " with no item
    // selected.
    QCOMPARE(w.BitsSel->selectedIndex(), -1);
}

// Crosses five buttons with three keys, which makes 15 rows. Each row names the first call its
// button leads to; Clear makes no call and is judged by its effect on the text view.
void TestWindow::enterPressesFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("call"); // the call it leads to, or empty for Clear
    for (const auto &b : { std::pair<const char *, const char *> { "Open", "OPENCOM COM2:1200,N,8 ,2" },
             { "Close", "CLOSECOM" }, { "Button3", "DTR 1" }, { "Button4", "SENDBYTE 42" }, { "Clear", "" } }) {
        // The key is cast to int because the value's type has to match the type of the column. The
        // const char pointers become QString, as QtTest converts them on the way in.
        QTest::addRow("%s, Enter", b.first) << b.first << int(Qt::Key_Return) << b.second;
        QTest::addRow("%s, keypad Enter", b.first) << b.first << int(Qt::Key_Enter) << b.second;
        QTest::addRow("%s, Space", b.first) << b.first << int(Qt::Key_Space) << b.second;
    }
}

// Reaches the button with a real Tab, clears the log, presses the key and looks at the first call.
// The focus has to be on the button both before and after the press.
void TestWindow::enterPressesFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, call);
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Found by object name, so the names in the data table must match the names set on the form's
    // buttons.
    auto *b = w.Page->findChild<QPushButton *>(button);
    QVERIFY(b);
    // Gives Clear something to remove. With an empty view the check below would pass even if the
    // key did nothing.
    w.MemoTextIn->setPlainText("received");
    // Tab on from the control before it, as a keyboard user gets there.
    QWidget *before = b->previousInFocusChain();
    // The focus chain also holds widgets where Tab doesn't stop, such as labels and hidden
    // controls. The walk goes back past them to the control from which one Tab reaches the button.
    while (!(before->focusPolicy() & Qt::TabFocus) || !before->isVisible())
        before = before->previousInFocusChain();
    before->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), b);
    // Cleared after the focus has moved and just before the key, so the first logged call can only
    // come from the key press.
    rec::reset();
    // A real keypad Enter arrives with the keypad modifier, and a handler that compares modifiers
    // exactly would treat it differently from Return.
    const Qt::KeyboardModifiers mods = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(b, Qt::Key(key), mods);
    if (call.isEmpty()) {
        QCOMPARE(w.MemoTextIn->toPlainText(), QString());
    } else {
        QVERIFY2(!rec::state().calls.empty(), "the button was not pressed");
        // Only the first call is compared, since a button may go on: Open sends its time-outs
        // after OPENCOM, for instance.
        QCOMPARE(QString::fromStdString(rec::state().calls.front()), call);
    }
    QCOMPARE(QApplication::focusWidget(), b);
}

// A failure line with the machine's port list runs long: its tooltip wraps
// instead of running off the screen, and still reads as the plain line.
void TestWindow::longReasonWraps()
{
    // Feeds in a reason with 40 port names in angle brackets. That is long enough to need many
    // rows and would be damaged if it were shown as markup without escaping.
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QString why = QStringLiteral("COM7: kein Gerät für diese Nummer (Schnittstellen dieses Rechners:");
    for (int i = 0; i < 40; ++i)
        why += QStringLiteral(" /dev/ttyS%1 <16550A>").arg(i);
    why += ')';
    rec::state().openResult = 0;
    rec::state().reason = why.toStdString();
    QTest::mouseClick(w.Open, Qt::LeftButton);
    // The property keeps the plain text; wrapping and escaping belong to the moment the tip is
    // shown.
    QCOMPARE(w.Success->toolTip(), why);
    // The help event is sent by hand in place of hovering, so the tip doesn't depend on the
    // pointer's position or the wake-up delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w.Success->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w.Success, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text().contains(QStringLiteral("&lt;16550A&gt;")), true); // shown as text, not markup
    QLabel *tip = nullptr;
    // QTipLabel is a private class of Qt, so it is searched for by class name among the top-level
    // windows. The visibility test skips a label that may remain from an earlier tip.
    for (QWidget *t : QApplication::topLevelWidgets())
        if (t->inherits("QTipLabel") && t->isVisible())
            tip = qobject_cast<QLabel *>(t);
    QVERIFY(tip);
    const int oneLine = QFontMetrics(tip->font()).horizontalAdvance(why);
    // Compares with the width the text would need on one line in the tip's own font, so the check
    // holds for any font: under half that width, and taller than two rows.
    QVERIFY2(tip->width() < oneLine / 2, qPrintable(QString("%1 px of %2").arg(tip->width()).arg(oneLine)));
    QVERIFY(tip->height() > 2 * QFontMetrics(tip->font()).height());
    // Hides the tip so that a later wait for a visible tooltip isn't satisfied by this one.
    QToolTip::hideText();
}

// Each row gives a limit in characters, a text and the expected rows joined by line breaks. Rows
// are filled from the left, and a piece that can't be broken may run past the limit.
void TestWindow::tipRows_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rows");
    const QString nbsp(QChar(0x00A0));
    QTest::newRow("short stays") << 60 << "COM2 geöffnet"
                                 << "COM2 geöffnet";
    // "eins zwei drei vier" has 19 characters and fits into 20; with " fünf" it would have 24, so
    // the break comes before that word.
    QTest::newRow("at blanks") << 20 << "eins zwei drei vier fünf sechs sieben"
                               << "eins zwei drei vier\nfünf sechs sieben";
    // The path is far longer than 30 characters and contains hyphens and slashes, yet it isn't
    // cut. It takes a row to itself, and the words around it go to their own rows.
    QTest::newRow("path whole on a row of its own")
        << 30 << "COM3: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 verloren"
        << "COM3:\n/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\nverloren";
    // "Gerät /tmp/kivo-term/a-b/c" has exactly 26 characters, so a row may be as long as the
    // limit.
    QTest::newRow("path with blanks around") << 26 << "Gerät /tmp/kivo-term/a-b/c fehlt, bitte anstecken"
                                             << "Gerät /tmp/kivo-term/a-b/c\nfehlt, bitte anstecken";
    QTest::newRow("number and unit") << 18 << "Die Leitung hat 1200 Baud"
                                     << "Die Leitung hat\n1200 Baud";
    QTest::newRow("count in brackets") << 30 << "COM2: /dev/ttyUSB0 verloren (12 Bytes inzwischen nicht gesendet)"
                                       << "COM2: /dev/ttyUSB0 verloren\n(12 Bytes inzwischen nicht\ngesendet)";
    // "1,5 Stoppbits" has 13 characters against a limit of 8 and still stays together. A number
    // with a decimal comma holds on to the word after it, even at the cost of a row that is too
    // long.
    QTest::newRow("decimal number and unit") << 8 << "Stopp 1,5 Stoppbits"
                                             << "Stopp\n1,5 Stoppbits";
    // A no-break space counts as a character but not as a place to break: "1 200 Baud" has 10
    // characters and just fills its row.
    QTest::newRow("no-break space kept") << 10 << "mit 1" + nbsp + "200" + nbsp + "Baud offen"
                                         << "mit\n1" + nbsp + "200" + nbsp + "Baud\noffen";
    // Both words are longer than 20 characters, and the second has a hyphen. Neither is split, so
    // each becomes an overlong row.
    QTest::newRow("German compounds whole") << 20 << "Empfangspufferüberläufe: Schnittstellenbeschreibungsdatei-Fehler"
                                            << "Empfangspufferüberläufe:\nSchnittstellenbeschreibungsdatei-Fehler";
    // A number holds on to a following word but not to another number; otherwise all nine
    // characters would form one row. "1 2 3" fills the limit of 5.
    QTest::newRow("numbers among themselves may break") << 5 << "1 2 3 4 5"
                                                        << "1 2 3\n4 5";
    // ttyS0 ends in a digit but isn't a number, so it doesn't hold on to the name after it. The
    // first row has exactly 24 characters.
    QTest::newRow("names ending in digits do not chain") << 24 << "Ports: ttyS0 ttyS1 ttyS2 ttyS3 ttyS4 ttyS5"
                                                         << "Ports: ttyS0 ttyS1 ttyS2\nttyS3 ttyS4 ttyS5";
    // Existing breaks, the empty row included, are kept, and the rows between them are wrapped
    // separately: "und zwei und" has 12 characters and fits.
    QTest::newRow("line breaks stay") << 12 << "Zeile eins\n\nund zwei und drei"
                                      << "Zeile eins\n\nund zwei und\ndrei";
    // Runs of blanks that don't fall on a break are left alone, so a text aligned with blanks
    // keeps its look.
    QTest::newRow("double blank kept") << 60 << "Text  -->"
                                       << "Text  -->";
    QTest::newRow("indent kept") << 60 << "  eingerückt"
                                 << "  eingerückt";
}

void TestWindow::tipRows()
{
    QFETCH(int, width);
    QFETCH(QString, text);
    QFETCH(QString, rows);
    QCOMPARE(kivo::wrapTip(text, width), rows);
    // Wrapping adds line breaks only where there were blanks.
    QString back = rows;
    // Both sides lose their breaks and blanks before the comparison. What is left must match
    // character by character, so wrapping neither drops nor adds nor reorders any text.
    QCOMPARE(back.replace('\n', ' ').remove(' '), QString(text).replace('\n', ' ').remove(' '));
}

// On the shown window: the COM items' and the status's tooltips show the
// rows of the rule, and Qt breaks no row again (a path stays on one row).
void TestWindow::shownTipKeepsItsRows()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Longer than one row and full of hyphens, where a rich text layout might otherwise break the
    // line a second time.
    const QString path = QStringLiteral("/dev/serial/by-id/usb-Some_Maker_USB-Serial_Controller_D-if00-port0");
    const QString why = QStringLiteral("COM2: %1 verloren, warte auf seine Rückkehr (1200 Baud, 12 Bytes inzwischen "
                                       "nicht gesendet, Datenübertragungsgeschwindigkeitsbegrenzung erreicht)")
                            .arg(path);
    rec::state().openResult = 0;
    rec::state().reason = why.toStdString();
    QTest::mouseClick(w.Open, Qt::LeftButton);
    QCOMPARE(w.Success->toolTip(), why); // the property stays the plain line
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w.Success->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w.Success, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QLabel *tip = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (t->inherits("QTipLabel") && t->isVisible())
            tip = qobject_cast<QLabel *>(t);
    QVERIFY(tip);
    // The rows as the label lays them out at its own width.
    QTextDocument doc;
    // QLabel doesn't give out its line layout, so a document with the same font, markup and width
    // stands in for it. All three have to come from the tip itself, or the rows would differ from
    // those on the screen.
    doc.setDefaultFont(tip->font());
    doc.setHtml(tip->text());
    doc.setTextWidth(tip->contentsRect().width());
    // Asking for the size forces the layout; before that the blocks may report no lines.
    QVERIFY(doc.size().height() > 0); // lays it out
    QStringList shown;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (int i = 0; i < b.layout()->lineCount(); ++i) {
            const QTextLine l = b.layout()->lineAt(i);
            // A line break in the markup can appear as a line separator character inside a block.
            // It is removed and the ends are trimmed, so that the rows compare equal to the plain
            // ones from wrapTip.
            shown += b.text().mid(l.textStart(), l.textLength()).replace(QChar::LineSeparator, QString()).trimmed();
        }
    // Equal lists mean that Qt showed the breaks chosen by wrapTip and added none of its own.
    QCOMPARE(shown, kivo::wrapTip(why).split('\n'));
    QVERIFY(shown.contains(path));
    // A match within a single row shows that the number and its unit weren't parted. If a break
    // fell between them, no row would contain the pair.
    QVERIFY(shown.filter(QStringLiteral("1200 Baud")).size() == 1);
    QVERIFY(shown.filter(QStringLiteral("12 Bytes")).size() == 1);
    // A row may exceed the limit if it has no blank left to break at, as with the path or the long
    // compound word.
    for (const QString &row : shown)
        QVERIFY2(row.size() <= kivo::kTipWidth || !row.contains(' '), qPrintable(row));
    QToolTip::hideText();
    // hideText may close the tip with a delay. Without this wait the next visibility check could
    // be met by the old tip.
    QTRY_VERIFY(!QToolTip::isVisible());

    // The items of the COM list: the tooltip of the item under the mouse.
    w.ComSel->setItemData(3, why, Qt::ToolTipRole);
    // Opening the list reads the port descriptions again and overwrites the tooltip set just
    // before. That is why the text is set once more after the list is visible.
    w.ComSel->showPopup();
    QAbstractItemView *list = w.ComSel->view();
    QTRY_VERIFY(list->isVisible());
    w.ComSel->setItemData(3, why, Qt::ToolTipRole); // the list is read again as it opens
    const QPoint at = list->visualRect(w.ComSel->model()->index(3, 0)).center();
    // Item views look up the tooltip from the position within the viewport, so the event goes
    // there with the centre of item 3.
    QHelpEvent over(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &over);
    QTRY_VERIFY(QToolTip::isVisible());
    // Unlike the status label's property, this is the text on show, so it is compared with the
    // markup. The list must use the same wrapping as the status.
    QCOMPARE(QToolTip::text(), kivo::tipMarkup(why));
    QToolTip::hideText();
    w.ComSel->hidePopup();
}

// Walks the status through its texts by opening, closing, failing and recovering, and measures the
// label after each change. A label sized once for its first text would be caught by a longer one.
void TestWindow::statusFitsItsText()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Checks the text first, then that the label is as large as its font and size hint ask for.
    // Only visible widgets placed directly on Page are tested for overlap, since geometry() is
    // relative to the parent and can be compared between siblings alone.
    auto fits = [&w](const char *want) {
        QCOMPARE(w.Success->text(), QString::fromUtf8(want));
        const QFontMetrics fm(w.Success->font());
        QVERIFY2(w.Success->width() >= fm.horizontalAdvance(w.Success->text()),
            qPrintable(QString("%1 px for %2").arg(w.Success->width()).arg(w.Success->text())));
        QVERIFY(w.Success->height() >= fm.height());
        QVERIFY(w.Success->sizeHint().width() <= w.Success->width());
        // Nothing hides part of it.
        for (QWidget *o : w.Page->findChildren<QWidget *>())
            if (o != w.Success && o->parentWidget() == w.Page && o->isVisible())
                QVERIFY2(!o->geometry().intersects(w.Success->geometry()), qPrintable(o->objectName()));
    };
    fits("nicht geöffnet");
    QTest::mouseClick(w.Open, Qt::LeftButton);
    fits("COM2 geöffnet");
    // Without the selection the digits would be added to the "2" already there.
    w.ComSel->lineEdit()->selectAll();
    QTest::keyClicks(w.ComSel->lineEdit(), "12");
    QTest::mouseClick(w.Open, Qt::LeftButton);
    fits("COM12 geöffnet");
    QTest::mouseClick(w.Close, Qt::LeftButton);
    fits("geschlossen");
    rec::state().openResult = 0;
    QTest::mouseClick(w.Open, Qt::LeftButton);
    fits("COM Error");
    // Back from a lost device, as the poll shows it.
    rec::state().comState = KIVOCOM_LOST;
    w.Timer1Timer();
    rec::state().comState = KIVOCOM_OPEN;
    w.Timer1Timer();
    fits("COM12 geöffnet");
}

void TestWindow::indicatorsOneAtATime_data()
{
    QTest::addColumn<QString>("line");
    for (const char *l : { "CTS", "DSR", "RI", "DCD" })
        QTest::newRow(l) << l;
}

// Raises a single line, polls once and checks all four boxes. With several lines raised together,
// two boxes wired to each other's line would go unnoticed.
void TestWindow::indicatorsOneAtATime()
{
    QFETCH(QString, line);
    TForm1 w;
    rec::State &st = rec::state();
    // All four states are assigned in each row, so exactly one is set and the other three are
    // explicitly clear.
    st.cts = line == "CTS";
    st.dsr = line == "DSR";
    st.ri = line == "RI";
    st.dcd = line == "DCD";
    w.Timer1Timer();
    const std::pair<QCheckBox *, const char *> boxes[]
        = { { w.CTSin, "CTS" }, { w.DSRin, "DSR" }, { w.RIin, "RI" }, { w.DCDin, "DCD" } };
    for (const auto &[box, name] : boxes) {
        QCOMPARE(box->text(), QString(name));
        QCOMPARE(box->isChecked(), line == name);
    }
}

void TestWindow::germanContextMenu()
{
    // Called before the form and its menus exist, as texts are looked up when a menu is built. The
    // effect reaches the whole application and outlasts this test; QtTest runs slots in the order
    // of declaration, so keeping this one last spares the others the changed language and locale.
    useGermanQtTexts();
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The caller owns a menu from createStandardContextMenu, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(w.MemoTextOut->createStandardContextMenu());
    QStringList texts;
    // Strips the mnemonic marks and the shortcut after the tab, so that the plain words can be
    // compared.
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            texts << a->text().remove('&').section('\t', 0, 0);
    QVERIFY2(texts.contains(QString::fromUtf8("Einfügen")), qPrintable(texts.join(", ")));
    QVERIFY2(texts.contains(QString::fromUtf8("Alles auswählen")), qPrintable(texts.join(", ")));
    std::unique_ptr<QMenu> field(w.BaudSel->lineEdit()->createStandardContextMenu());
    QVERIFY(!field->actions().isEmpty());
    for (QAction *a : field->actions())
        QVERIFY2(a->isSeparator() || !a->text().contains("Paste"), qPrintable(a->text()));
    // Sizes and dates in Qt's own dialogs follow, whatever the system's locale.
    QCOMPARE(QLocale().language(), QLocale::German);
}

// Works through typing, line joining, selection, clipboard and deletion in one continuous
// sequence. Each step starts from the text and cursor the step before it left, so a new step in
// the middle changes what the later ones expect.
void TestWindow::textViewEditing()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    CompactMemo *v = w.MemoTextIn;
    v->setFocus();
    QTest::keyClicks(v, "ab");
    QTest::keyClick(v, Qt::Key_Return);
    QTest::keyClicks(v, "c");
    // keyClick takes ASCII characters, so the umlaut is sent as an event that carries its own
    // text. It counts as one character: the view then shows "ab" and "cä" on two lines.
    QKeyEvent umlaut(QEvent::KeyPress, Qt::Key_Adiaeresis, Qt::NoModifier, QString::fromUtf8("ä"));
    QApplication::sendEvent(v, &umlaut);
    QCOMPARE(v->toPlainText(), QString::fromUtf8("ab\ncä"));
    QCOMPARE(v->lineCount(), 2);
    // Backspace at the start of a line joins it to the one above.
    QTest::keyClick(v, Qt::Key_Home);
    // Home put the cursor in front of the "c" on the second line, so this removes the line break
    // and no letter.
    QTest::keyClick(v, Qt::Key_Backspace);
    QCOMPARE(v->toPlainText(), QString::fromUtf8("abcä"));
    QTest::keyClick(v, Qt::Key_Home);
    QTest::keyClick(v, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(v, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(v->selectedText(), QString("ab"));
    QTest::keyClick(v, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("ab"));
    QTest::keyClick(v, Qt::Key_End);
    // End has dropped the selection and moved behind the "ä", so the pasted "ab" is added there
    // and replaces nothing.
    QTest::keyClick(v, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(v->toPlainText(), QString::fromUtf8("abcäab"));
    QTest::keyClick(v, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(v, Qt::Key_Delete);
    QCOMPARE(v->toPlainText(), QString());
    // Received text goes on at TextLine even after the user's edits.
    QTest::keyClicks(v, "x");
    QTest::keyClick(v, Qt::Key_Return);
    // The cursor now stands on the empty second line, but the poll writes at its own line, still
    // 0. "OK" therefore follows the "x", and the result is "xOK" with the user's break after it.
    rec::state().rx = { 'O', 'K' };
    w.Timer1Timer();
    QCOMPARE(v->toPlainText(), QString("xOK\n"));
    // A click places the cursor.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, QPoint(2, 5));
    // The point lies at the left edge of the first row, so the cursor goes to offset 0 from
    // wherever it was.
    QCOMPARE(v->cursorPosition(), size_t(0));
    // The decimal view takes no typing.
    w.MemoBinIn->setPlainText("65 ");
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    // The decimal view is hidden and can't get the focus, so the key is sent to it directly.
    QApplication::sendEvent(w.MemoBinIn, &key);
    QCOMPARE(w.MemoBinIn->toPlainText(), QString("65 "));
}

// Item 2 stands for COM3, as the list starts with 1. The tooltip is wiped between two openings to
// show that the second one fills it again and doesn't merely keep the first.
void TestWindow::portTooltips()
{
    TForm1 w;
    w.show();
    w.ComSel->showPopup();
    QCOMPARE(w.ComSel->itemData(2, Qt::ToolTipRole).toString(), QString("COM3 recorded"));
    w.ComSel->hidePopup();
    w.ComSel->setItemData(2, QString(), Qt::ToolTipRole);
    w.ComSel->showPopup(); // refreshed each time the list opens
    QCOMPARE(w.ComSel->itemData(2, Qt::ToolTipRole).toString(), QString("COM3 recorded"));
    w.ComSel->hidePopup();
    // The refresh may touch the tooltip but not the item's text, because the port number is taken
    // from that field.
    QCOMPARE(w.ComSel->itemText(2), QString("3"));
}

void TestWindow::accessibleAndKeyboard()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Looks at controls placed directly on Page that can take the focus. Inner parts, such as the
    // line edit of a Selector, belong to the control around them and are left out.
    for (QWidget *c : w.Page->findChildren<QWidget *>()) {
        if (c->focusPolicy() == Qt::NoFocus || c->parentWidget() != w.Page)
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(c);
        QVERIFY(a);
        // Some platforms name a field by its label instead of its own name.
        const QString name = c->accessibleName().isEmpty() ? a->text(QAccessible::Name) : c->accessibleName();
        QVERIFY2(!name.trimmed().isEmpty(), qPrintable(c->objectName()));
    }
    QCOMPARE(w.BaudSel->accessibleName(), QString("Baud"));
    QCOMPARE(w.MemoTextIn->accessibleName(), QString("Text von KIVO"));
    // The relation comes from the label's buddy, so this fails if Label2 is no longer tied to
    // BaudSel, even when the accessible name is still right.
    const auto labels = QAccessible::queryAccessibleInterface(w.BaudSel)->relations(QAccessible::Label);
    QVERIFY(!labels.isEmpty());
    QCOMPARE(labels.first().first->object(), w.Label2);

    // From the keyboard alone: pick a baud rate, open, switch DTR.
    w.BaudSel->setFocus();
    // The field starts at index 2 with "1200"; one Down gives index 3 and "2400", without opening
    // the list.
    QTest::keyClick(w.BaudSel, Qt::Key_Down);
    QCOMPARE(w.BaudSel->currentText(), QString("2400"));
    QCOMPARE(w.BaudSel->selectedIndex(), 3);
    w.Open->setFocus();
    QTest::keyClick(w.Open, Qt::Key_Space);
    QCOMPARE(rec::callsOf("OPENCOM"), Calls { "OPENCOM COM2:2400,N,8 ,2" });
    w.DTRsel->setFocus();
    QTest::keyClick(w.DTRsel, Qt::Key_Space);
    QCOMPARE(rec::state().calls.back(), std::string("DTR 1"));
}

// Measures with the fonts and style in use at run time, so a longer text or another font shows up
// here before it is cut off on the screen.
void TestWindow::nothingOverlaps()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QList<QWidget *> shown;
    for (QWidget *c : w.Page->findChildren<QWidget *>())
        if (c->parentWidget() == w.Page && c->isVisible())
            shown << c;
    for (QWidget *c : shown) {
        // Texts fit their controls.
        if (auto *b = qobject_cast<QPushButton *>(c)) // a push button's hint has a floor of its own
            QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) + 8 <= b->width(), qPrintable(b->objectName()));
        else if (auto *b = qobject_cast<QCheckBox *>(c))
            QVERIFY2(b->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, b)
                        + b->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, b)
                        + b->fontMetrics().horizontalAdvance(b->text())
                    <= b->width(),
                qPrintable(b->objectName()));
        else if (qobject_cast<QLabel *>(c))
            QVERIFY2(c->sizeHint().width() <= c->width(), qPrintable(c->objectName()));
        // Labels, which size themselves to their text, run into nothing.
        if (qobject_cast<QLabel *>(c))
            for (QWidget *o : shown)
                QVERIFY2(o == c || !c->geometry().intersects(o->geometry()),
                    qPrintable(c->objectName() + " / " + o->objectName()));
    }
}

void TestWindow::lostDeviceShowsError()
{
    TForm1 w;
    // Set before the open so that the state agrees with a port that is open; the poll reads it as
    // well as the result of OPENCOM.
    rec::state().comState = KIVOCOM_OPEN;
    w.OpenClick();
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 geöffnet"));
    rec::state().comState = KIVOCOM_LOST;
    rec::state().reason = "COM2: /dev/ttyUSB0 lost, waiting for it to return";
    // The change to LOST is noticed by the poll without any action of the user. It replaces the
    // status text and puts the library's reason into the tooltip.
    w.Timer1Timer();
    QCOMPARE(w.Success->text(), QString("COM Error"));
    QCOMPARE(w.Success->toolTip(), QString("COM2: /dev/ttyUSB0 lost, waiting for it to return"));
    rec::state().comState = KIVOCOM_OPEN;
    w.Timer1Timer();
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 geöffnet"));
    // A failed open keeps its text while the poll runs.
    rec::state().comState = KIVOCOM_CLOSED;
    rec::state().openResult = 0;
    w.OpenClick();
    w.Timer1Timer();
    QCOMPARE(w.Success->text(), QString("COM Error"));
}

void TestWindow::startState()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QString("KIVO - TERMINAL  8 Bits, Parity: N, 1 Stop- Bit "));
    // The design size, or the screen's free area where that is smaller.
    const QRect area = w.screen()->availableGeometry();
    // On a screen smaller than 778 by 493 each dimension is cut down separately, so the test also
    // holds on small displays.
    QCOMPARE(w.frameGeometry().size(), QSize(778, 493).boundedTo(area.size()));
    QVERIFY(area.contains(w.frameGeometry()));
    QCOMPARE(QApplication::focusWidget(), w.ComSel);

    // Text and index are listed apart because they can disagree. BitsSel shows "8 " and StopSel
    // shows "1" with no item selected, and Open treats that state of StopSel differently from a
    // picked item.
    const struct {
        Selector *s;
        const char *text;
        int index;
    } selectors[] = { { w.ComSel, "2", 1 }, { w.BaudSel, "1200", 2 }, { w.ParitySel, "N", 0 }, { w.BitsSel, "8 ", -1 },
        { w.StopSel, "1", -1 }, { w.PufferSel, "10 ", 1 } };
    for (const auto &s : selectors) {
        QCOMPARE(s.s->currentText(), QString(s.text));
        QCOMPARE(s.s->selectedIndex(), s.index);
        QVERIFY(s.s->isEditable());
    }
    QCOMPARE(w.ComSel->count(), 9);
    QCOMPARE(w.ComSel->itemText(8), QString("9"));
    QCOMPARE(w.BitsSel->itemText(3), QString("8 "));
    QCOMPARE(w.PufferSel->itemText(0), QString("1 "));
    QCOMPARE(w.BinValue, 0);

    for (QCheckBox *c : { w.DTRsel, w.RTSsel, w.TXDsel, w.CTSin, w.DSRin, w.RIin, w.DCDin })
        QVERIFY(!c->isChecked());
    QCOMPARE(w.Success->text(), QString::fromUtf8("nicht geöffnet"));
    QCOMPARE(w.Label7->text(), QString(" 255 senden zum Start "));
    QCOMPARE(w.Label11->text(), QString("Text  -->"));
    QCOMPARE(w.Clear->text(), QString::fromUtf8("Alle Memos löschen"));
    QCOMPARE(w.Button4->text(), QString("Disassembliere "));
    QVERIFY(!w.MemoBinIn->isVisible());
    QVERIFY(!w.Label9->isVisible());
    QVERIFY(!w.Label16->isVisible());
    QVERIFY(w.MemoTextIn->isVisible());
    // Both output views start with two empty lines, while the input view starts empty.
    QCOMPARE(w.MemoBinOut->toPlainText(), QString("\n"));
    QCOMPARE(w.MemoTextOut->toPlainText(), QString("\n"));
    QCOMPARE(w.MemoTextIn->toPlainText(), QString());
    QVERIFY(!w.Timer1->isActive());
    QCOMPARE(w.Timer1->interval(), 200);
    QCOMPARE(w.Success->font().pixelSize(), 11);
    QVERIFY(w.Success->font().bold());
    QCOMPARE(w.Label1->font().pixelSize(), 13);
    QVERIFY(!w.Label1->font().bold());
    QVERIFY(rec::state().calls.empty()); // nothing touches the port at start

    // Tab walks the controls in their design order.
    const QList<QWidget *> order = { w.ComSel, w.BaudSel, w.ParitySel, w.BitsSel, w.StopSel, w.PufferSel, w.Open,
        w.DTRsel, w.RTSsel, w.TXDsel, w.MemoBinOut, w.MemoTextOut, w.MemoTextIn, w.Clear, w.CTSin, w.DSRin, w.RIin,
        w.DCDin, w.Close, w.Button3, w.Button4, w.ComSel };
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i]);
    }

    // Smaller than its controls: the page scrolls.
    w.resize(300, 200);
    // The scroll bar appears after the layout has run in the event loop, so this waits for it. The
    // page keeps its full size and isn't squeezed into the window.
    QVERIFY(QTest::qWaitFor([&] { return w.Scroller->verticalScrollBar()->isVisible(); }));
    QCOMPARE(w.Page->size(), QSize(737, 461));
}

void TestWindow::title_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");
    QTest::newRow("installed") << "/usr/bin/kivo-terminal"
                               << "kivo-terminal";
    // The letters after the first become lower case and the ending is dropped. The first letter is
    // kept as given, as the small k in the row above shows.
    QTest::newRow("upper case") << "KIVO_TRM5.EXE"
                                << "Kivo_trm5";
    // The directory goes first, then everything from the first dot on. A cut at the last dot would
    // leave "P.x".
    QTest::newRow("several dots") << "./P.x.y"
                                  << "P";
}

void TestWindow::title()
{
    QFETCH(QString, program);
    QFETCH(QString, title);
    QCOMPARE(applicationTitle(program), title);
}

// Puts the same kinds of line operations to MemoLines over a Qt text view and to CompactMemo,
// which keeps its own store. Both count lines from 0, have at least one line even when empty, and
// ignore an index out of range.
void TestWindow::lineOperations()
{
    QPlainTextEdit view;
    view.setPlainText("a\nb");
    kivo::MemoLines lines(&view);
    QCOMPARE(lines.lineCount(), 2);
    QCOMPARE(lines.line(5), QString());
    // Writing past the end or at a negative index changes nothing; in particular it adds no lines
    // to reach the index.
    lines.replaceLine(5, "x");
    lines.replaceLine(-1, "x");
    QCOMPARE(view.toPlainText(), QString("a\nb"));
    // MemoLines ends the text at the first zero character, so "ef" is lost and "cd" remains.
    lines.replaceLine(1, QString("cd") + QChar(0) + "ef");
    QCOMPARE(view.toPlainText(), QString("a\ncd"));
    lines.appendLine();
    QCOMPARE(lines.lineCount(), 3);
    QCOMPARE(lines.line(2), QString());
    // A line reads back with at most 4096 characters, so 5000 come back cut.
    lines.replaceLine(0, QString(5000, 'z'));
    QCOMPARE(lines.line(0).size(), 4096);
    lines.setAll(QString());
    QCOMPARE(lines.lineCount(), 1);
    lines.replaceLine(0, "only");
    QCOMPARE(view.toPlainText(), QString("only"));

    CompactMemo compact;
    // Control codes stay in the line and read back as themselves.
    compact.replaceLine(0, QString("A\rB") + QChar(27) + QChar(127));
    QCOMPARE(compact.lineCount(), 1);
    QCOMPARE(compact.line(0), QString("A\rB") + QChar(27) + QChar(127));
    compact.replaceLine(0, QString(5000, 'z'));
    QCOMPARE(compact.line(0).size(), 4096);
    // The limit applies to reading through line(); the store still holds all 5000 characters.
    QCOMPARE(compact.store().lineLength(0), size_t(5000));
    compact.setPlainText(QString());
    QCOMPARE(compact.lineCount(), 1);
    compact.replaceLine(0, "65 66 ");
    compact.appendLine();
    compact.replaceLine(1, "13 ");
    compact.replaceLine(7, "x");
    QCOMPARE(compact.toPlainText(), QString("65 66 \n13 "));
    QCOMPARE(compact.line(1), QString("13 "));
    QCOMPARE(compact.line(2), QString());
    compact.setPlainText(QString());
    QCOMPARE(compact.lineCount(), 1);
    // Clearing gives the stored text back entirely, although the view still reports one line.
    QCOMPARE(compact.bytesHeld(), size_t(0));
}

void TestWindow::openModeString_data()
{
    QTest::addColumn<QString>("com"); // typed into ComSel, or empty for untouched
    QTest::addColumn<QString>("bits"); // typed into BitsSel, or empty
    QTest::addColumn<int>("stopPick"); // item picked in StopSel, -1 none
    QTest::addColumn<QString>("stopTyped");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("success");
    QTest::addColumn<QString>("stopAfter");
    QTest::newRow("untouched") << ""
                               << "" << -1 << ""
                               << ""
                               << "COM2:1200,N,8 ,2"
                               << "COM2 geöffnet"
                               << "2";
    // The one row in this table that selects an item, and the one whose mode ends in 1. All the
    // others leave StopSel without a selection and get 2, the row with a typed "1" included.
    QTest::newRow("stop 1 picked") << ""
                                   << "" << 1 << ""
                                   << ""
                                   << "COM2:1200,N,8 ,1"
                                   << "COM2 geöffnet"
                                   << "1";
    QTest::newRow("stop 1 typed") << ""
                                  << "" << -1 << "1"
                                  << ""
                                  << "COM2:1200,N,8 ,2"
                                  << "COM2 geöffnet"
                                  << "2";
    QTest::newRow("bits typed") << ""
                                << "7" << -1 << ""
                                << ""
                                << "COM2:1200,N,7,2"
                                << "COM2 geöffnet"
                                << "2";
    QTest::newRow("COM9 is COM9") << "9"
                                  << "" << -1 << ""
                                  << ""
                                  << "COM9:1200,N,8 ,2"
                                  << "COM9 geöffnet"
                                  << "2";
    QTest::newRow("COM8 is COM8") << "8"
                                  << "" << -1 << ""
                                  << ""
                                  << "COM8:1200,N,8 ,2"
                                  << "COM8 geöffnet"
                                  << "2";
    // The list ends at 9, so a higher number has to come from the typed text and not from an
    // item's index.
    QTest::newRow("typed 12") << "12"
                              << "" << -1 << ""
                              << ""
                              << "COM12:1200,N,8 ,2"
                              << "COM12 geöffnet"
                              << "2";
    QTest::newRow("typed -7") << "-7"
                              << "" << -1 << ""
                              << ""
                              << "COM-7:1200,N,8 ,2"
                              << "COM-7 geöffnet"
                              << "2";
    // The trailing blank is the sole difference from the row above, yet the port becomes COM7
    // instead of COM-7. Trimming the field before it is read would make both rows alike.
    QTest::newRow("typed -7 blank") << "-7 "
                                    << "" << -1 << ""
                                    << ""
                                    << "COM7:1200,N,8 ,2"
                                    << "COM7 geöffnet"
                                    << "2";
    QTest::newRow("typed baud") << ""
                                << "" << -1 << ""
                                << "250000"
                                << "COM2:250000,N,8 ,2"
                                << "COM2 geöffnet"
                                << "2";
}

// Types into the fields the row names, opens once through the handler, and compares the mode
// string, the status and StopSel. The poll has to be running afterwards.
void TestWindow::openModeString()
{
    QFETCH(QString, com);
    QFETCH(QString, bits);
    QFETCH(int, stopPick);
    QFETCH(QString, stopTyped);
    QFETCH(QString, baud);
    QFETCH(QString, mode);
    QFETCH(QString, success);
    QFETCH(QString, stopAfter);
    TForm1 w;
    w.show();
    auto type = [](Selector *s, const QString &text) {
        // An empty column means that the field keeps its start value; typing an empty text would
        // clear it.
        if (text.isEmpty())
            return;
        s->lineEdit()->selectAll();
        QTest::keyClicks(s->lineEdit(), text);
        QCOMPARE(s->currentText(), text);
        QCOMPARE(s->selectedIndex(), -1);
    };
    type(w.ComSel, com);
    type(w.BitsSel, bits);
    type(w.StopSel, stopTyped);
    type(w.BaudSel, baud);
    if (stopPick >= 0) {
        w.StopSel->setFocus();
        // setCurrentIndex called from code doesn't emit activated, so the signal is sent by hand
        // to look like a user's pick. Both are needed: one informs the form, the other moves the
        // selection.
        w.StopSel->activated(stopPick); // as a pick from the open list signals it
        w.StopSel->setCurrentIndex(stopPick);
    }
    rec::reset();
    w.OpenClick();
    QCOMPARE(rec::callsOf("OPENCOM"), Calls { "OPENCOM " + mode.toStdString() });
    QCOMPARE(w.Success->text(), success);
    QCOMPARE(w.StopSel->currentText(), stopAfter);
    QVERIFY(w.Timer1->isActive());
}

// Pins the order on opening: the port first, then DTR, RTS and TXD for the switches that are on,
// and the time-outs last. A line can't be set before the port is open.
void TestWindow::openOrderOfCalls()
{
    TForm1 w;
    w.OpenClick();
    // With all switches off no line call is made at all, not even one that sets a line to 0.
    QCOMPARE(rec::state().calls, (Calls { "OPENCOM COM2:1200,N,8 ,2", "TIMEOUTS 2" }));

    // Toggling a switch makes its call at once, as the check on "TXD 1" shows. The log is
    // therefore cleared before the second open, so that these calls aren't taken for those Open
    // makes.
    w.DTRsel->setChecked(true);
    w.RTSsel->setChecked(true);
    w.TXDsel->setChecked(true);
    QCOMPARE(rec::state().calls.back(), std::string("TXD 1"));
    rec::reset();
    w.OpenClick();
    QCOMPARE(rec::state().calls, (Calls { "OPENCOM COM2:1200,N,8 ,2", "DTR 1", "RTS 1", "TXD 1", "TIMEOUTS 2" }));

    w.RTSsel->setChecked(false);
    rec::reset();
    w.OpenClick();
    // The switch turned off is left out, and no "RTS 0" is sent in its place.
    QCOMPARE(rec::state().calls, (Calls { "OPENCOM COM2:1200,N,8 ,2", "DTR 1", "TXD 1", "TIMEOUTS 2" }));
    QVERIFY(w.Timer1->isActive());

    rec::reset();
    w.CloseClick();
    QCOMPARE(rec::state().calls, Calls { "CLOSECOM" });
    QVERIFY(!w.Timer1->isActive());
}

void TestWindow::openFailureShowsReason()
{
    TForm1 w;
    // One switch is on so that the log can show whether the line calls still follow a failed open.
    w.DTRsel->setChecked(true);
    rec::reset();
    rec::state().openResult = 0;
    rec::state().reason = "COM2: no device for this number";
    w.OpenClick();
    QCOMPARE(w.Success->text(), QString("COM Error"));
    QCOMPARE(w.Success->toolTip(), QString("COM2: no device for this number"));
    // The switches, the time-outs and the poll go on all the same.
    QCOMPARE(rec::state().calls, (Calls { "OPENCOM COM2:1200,N,8 ,2", "DTR 1", "TIMEOUTS 2" }));
    QVERIFY(w.Timer1->isActive());
    // A negative result counts as a failure just like 0, so testing for a non-zero result would
    // not be enough.
    rec::state().openResult = -1;
    w.OpenClick();
    QCOMPARE(w.Success->text(), QString("COM Error"));
}

// Close makes its call and shows its text even if nothing was opened, so the handler must not
// depend on an earlier Open.
void TestWindow::closeBeforeOpen()
{
    TForm1 w;
    w.CloseClick();
    QCOMPARE(rec::state().calls, Calls { "CLOSECOM" });
    QCOMPARE(w.Success->text(), QString("geschlossen"));
    QVERIFY(!w.Timer1->isActive());
}

// Replaces the virtual step that starts the timer with one that fails, and counts how often it is
// tried. Everything else in the form runs unchanged, so the message comes from the real path.
class NoTimerForm : public TForm1 {
public:
    int tries = 0;

protected:
    bool enableTimer1() override
    {
        ++tries;
        return false;
    }
};

void TestWindow::timerFailure()
{
    // The message box takes its title from the application name, so it is set here and compared
    // below.
    QApplication::setApplicationName("kivo-terminal");
    NoTimerForm w;
    w.show();
    QString title, text;
    // The message box runs its own event loop and holds up OpenClick until it is closed. The
    // answer is therefore queued beforehand with a zero timer, which fires inside that loop, notes
    // title and text, and accepts the box. The lambda works by reference, so title and text must
    // outlive the timer.
    auto answer = [&] {
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            QCOMPARE(box->icon(), QMessageBox::Critical);
            box->accept();
        });
    };
    answer();
    w.OpenClick();
    QCOMPARE(title, QString("kivo-terminal"));
    QCOMPARE(text, QString::fromUtf8("Nicht genügend Timer verfügbar."));
    QCOMPARE(w.Success->text(), QString("COM2 geöffnet")); // what was done stays done
    // No answer is queued here: if the form tried the timer again, another box would open and the
    // test would hang.
    w.OpenClick(); // counts as enabled: no second try
    QCOMPARE(w.tries, 1);
    // Closing resets the enabled state, so the next Open tries the timer again and needs an answer
    // ready.
    w.CloseClick();
    answer();
    w.OpenClick();
    QCOMPARE(w.tries, 2);
}

// Creates the application object that the widgets need before any test runs. The include after it
// brings in the generated code for Q_OBJECT, which has to be compiled here because the class is
// declared in a .cpp.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
