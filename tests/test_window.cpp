// The window offscreen against the recording stand-in: what a user sees at
// start, and what Open and Close hand to the library.
#include "KIVO_trm5.h"
#include "Recorder.h"

#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyle>
#include <QtTest>

using Calls = std::vector<std::string>;

// Most checks call the window's handlers directly and then read two things: the widgets, and the
// list of library calls kept by the recorder. Setting comState, openResult, reason or rx in the
// recorder beforehand decides how the library answers. That state is global, so init() clears it
// before each test.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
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
};

void TestWindow::textViewEditing()
{
    TForm1 w;
    w.show();
    // Waits for an active window, not just a visible one, because the focus and the typed keys
    // depend on it.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    CompactMemo *v = w.MemoTextIn;
    v->setFocus();
    QTest::keyClicks(v, "ab");
    QTest::keyClick(v, Qt::Key_Return);
    QTest::keyClicks(v, "c");
    QKeyEvent umlaut(QEvent::KeyPress, Qt::Key_Adiaeresis, Qt::NoModifier, QString::fromUtf8("ä"));
    QApplication::sendEvent(v, &umlaut);
    QCOMPARE(v->toPlainText(), QString::fromUtf8("ab\ncä"));
    QCOMPARE(v->lineCount(), 2);
    // Backspace at the start of a line joins it to the one above.
    QTest::keyClick(v, Qt::Key_Home);
    QTest::keyClick(v, Qt::Key_Backspace);
    QCOMPARE(v->toPlainText(), QString::fromUtf8("abcä"));
    QTest::keyClick(v, Qt::Key_Home);
    QTest::keyClick(v, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(v, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(v->selectedText(), QString("ab"));
    QTest::keyClick(v, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("ab"));
    // Moving to the end drops the selection, so the paste adds "ab" after "abcä" and replaces
    // nothing.
    QTest::keyClick(v, Qt::Key_End);
    QTest::keyClick(v, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(v->toPlainText(), QString::fromUtf8("abcäab"));
    QTest::keyClick(v, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(v, Qt::Key_Delete);
    QCOMPARE(v->toPlainText(), QString());
    // Received text goes on at TextLine even after the user's edits.
    QTest::keyClicks(v, "x");
    QTest::keyClick(v, Qt::Key_Return);
    // The user's Enter left the cursor in the second line, but no text has been received yet and
    // the receiving line is still the first. "OK" therefore goes behind the "x", and the empty
    // second line stays.
    rec::state().rx = { 'O', 'K' };
    w.Timer1Timer();
    QCOMPARE(v->toPlainText(), QString("xOK\n"));
    // A click places the cursor.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, QPoint(2, 5));
    // The point is at the left edge of the first line, in front of its first character.
    QCOMPARE(v->cursorPosition(), size_t(0));
    // The decimal view takes no typing.
    w.MemoBinIn->setPlainText("65 ");
    // The event is sent straight to the view, so the key is refused by the view itself and not
    // lost for want of focus.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    QApplication::sendEvent(w.MemoBinIn, &key);
    QCOMPARE(w.MemoBinIn->toPlainText(), QString("65 "));
}

void TestWindow::portTooltips()
{
    TForm1 w;
    w.show();
    w.ComSel->showPopup();
    // The entries begin with "1", so row 2 is COM3. The description is a tooltip and the entry
    // text stays the bare number, which goes into the port name on opening.
    QCOMPARE(w.ComSel->itemData(2, Qt::ToolTipRole).toString(), QString("COM3 recorded"));
    w.ComSel->hidePopup();
    // Wipes the tooltip, so that the next check can pass only if opening the list writes it again.
    w.ComSel->setItemData(2, QString(), Qt::ToolTipRole);
    w.ComSel->showPopup(); // refreshed each time the list opens
    QCOMPARE(w.ComSel->itemData(2, Qt::ToolTipRole).toString(), QString("COM3 recorded"));
    w.ComSel->hidePopup();
    QCOMPARE(w.ComSel->itemText(2), QString("3"));
}

void TestWindow::accessibleAndKeyboard()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    for (QWidget *c : w.Page->findChildren<QWidget *>()) {
        // Looks at direct children of the page that can take the focus. The line edits inside the
        // selectors are children of the selectors and are left out.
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
    const auto labels = QAccessible::queryAccessibleInterface(w.BaudSel)->relations(QAccessible::Label);
    QVERIFY(!labels.isEmpty());
    // The relation leads from the field to the label that names it, so a screen reader can say
    // "Baud" on reaching the field.
    QCOMPARE(labels.first().first->object(), w.Label2);

    // From the keyboard alone: pick a baud rate, open, switch DTR.
    w.BaudSel->setFocus();
    // One step down from the "1200" at row 2 gives "2400" at row 3.
    QTest::keyClick(w.BaudSel, Qt::Key_Down);
    QCOMPARE(w.BaudSel->currentText(), QString("2400"));
    QCOMPARE(w.BaudSel->selectedIndex(), 3);
    w.Open->setFocus();
    QTest::keyClick(w.Open, Qt::Key_Space);
    // The mode has 2 stop bits although the field shows "1": the text shown at start does not
    // count as a pick.
    QCOMPARE(rec::callsOf("OPENCOM"), Calls { "OPENCOM COM2:2400,N,8 ,2" });
    w.DTRsel->setFocus();
    QTest::keyClick(w.DTRsel, Qt::Key_Space);
    // Switching DTR on an open port reaches the library at once, without a second Open.
    QCOMPARE(rec::state().calls.back(), std::string("DTR 1"));
}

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
    // In this test 1 stands for an open port, 2 for one that was lost while open, and 0 for none.
    rec::state().comState = 1;
    w.OpenClick();
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 geöffnet"));
    rec::state().comState = 2;
    rec::state().reason = "COM2: /dev/ttyUSB0 lost, waiting for it to return";
    // The tick of the poll notices the change; nobody has to press a button. The reason goes into
    // the tooltip.
    w.Timer1Timer();
    QCOMPARE(w.Success->text(), QString("COM Error"));
    QCOMPARE(w.Success->toolTip(), QString("COM2: /dev/ttyUSB0 lost, waiting for it to return"));
    rec::state().comState = 1;
    w.Timer1Timer();
    // When the device is back, the next tick restores the text for the open port without another
    // call of OpenClick().
    QCOMPARE(w.Success->text(), QString::fromUtf8("COM2 geöffnet"));
    // A failed open keeps its text while the poll runs.
    rec::state().comState = 0;
    rec::state().openResult = 0;
    w.OpenClick();
    // With state 0 the tick must leave the text alone, or the message of the failed open would be
    // gone after the first poll.
    w.Timer1Timer();
    QCOMPARE(w.Success->text(), QString("COM Error"));
}

void TestWindow::startState()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QString("KIVO - TERMINAL  8 Bits, Parity: N, 1 Stop- Bit "));
    QCOMPARE(w.frameGeometry().size(), QSize(778, 493));
    QCOMPARE(QApplication::focusWidget(), w.ComSel);

    // An index of -1 beside a text means that the text is shown but no entry is picked. For the
    // stop bits this matters on opening: without a pick the port gets 2, whatever is shown.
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
    // The blank belongs to the entry and goes into the mode string as it is, as in "N,8 ,2".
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
    // Two empty lines: the output views start with one line break, unlike the receive view below.
    QCOMPARE(w.MemoBinOut->toPlainText(), QString("\n"));
    QCOMPARE(w.MemoTextOut->toPlainText(), QString("\n"));
    QCOMPARE(w.MemoTextIn->toPlainText(), QString());
    QVERIFY(!w.Timer1->isActive());
    // The interval is set from the start, but the timer runs only after Open.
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
        // The key goes to the widget that has the focus now, so one wrong step shows at its own
        // place in the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i]);
    }

    // Smaller than its controls: the page scrolls.
    w.resize(300, 200);
    QVERIFY(QTest::qWaitFor([&] { return w.Scroller->verticalScrollBar()->isVisible(); }));
    // The page keeps its full size in the small window, so nothing is squeezed and the scroll bars
    // reach the rest.
    QCOMPARE(w.Page->size(), QSize(737, 461));
}

void TestWindow::title_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");
    // The directory is cut off, and a name in lower case stays as it is.
    QTest::newRow("installed") << "/usr/bin/kivo-terminal"
                               << "kivo-terminal";
    // A name in upper case keeps its first capital and gets the rest in lower case; the extension
    // goes.
    QTest::newRow("upper case") << "KIVO_TRM5.EXE"
                                << "Kivo_trm5";
    // The name ends at its first dot, not at its last. The dot of "./" does not count because the
    // directory goes first.
    QTest::newRow("several dots") << "./P.x.y"
                                  << "P";
}

void TestWindow::title()
{
    QFETCH(QString, program);
    QFETCH(QString, title);
    QCOMPARE(applicationTitle(program), title);
}

void TestWindow::lineOperations()
{
    // The same line rules are checked on two views: a QPlainTextEdit reached through MemoLines,
    // and a CompactMemo that has them built in. Lines count from 0.
    QPlainTextEdit view;
    view.setPlainText("a\nb");
    kivo::MemoLines lines(&view);
    QCOMPARE(lines.lineCount(), 2);
    // Reading past the end gives an empty string, and the two writes after it, past the end and
    // before the start, change nothing and add no line.
    QCOMPARE(lines.line(5), QString());
    lines.replaceLine(5, "x");
    lines.replaceLine(-1, "x");
    QCOMPARE(view.toPlainText(), QString("a\nb"));
    // A line ends at a NUL character: of "cd", NUL, "ef" only "cd" is taken.
    lines.replaceLine(1, QString("cd") + QChar(0) + "ef");
    QCOMPARE(view.toPlainText(), QString("a\ncd"));
    lines.appendLine();
    QCOMPARE(lines.lineCount(), 3);
    QCOMPARE(lines.line(2), QString());
    lines.replaceLine(0, QString(5000, 'z'));
    // line() hands out at most 4096 characters, here of 5000.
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
    // The limit applies to reading through line(); the store keeps the full 5000.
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
    // Clearing gives up the stored text, not just the view of it.
    QCOMPARE(compact.bytesHeld(), size_t(0));
}

void TestWindow::openModeString_data()
{
    // Each row says what the user does before Open and what must come of it. An empty text means
    // the field is left alone, and stopAfter is what the stop-bit field shows once the port was
    // opened.
    QTest::addColumn<QString>("com"); // typed into ComSel, or empty for untouched
    QTest::addColumn<QString>("bits"); // typed into BitsSel, or empty
    QTest::addColumn<int>("stopPick"); // item picked in StopSel, -1 none
    QTest::addColumn<QString>("stopTyped");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("success");
    QTest::addColumn<QString>("stopAfter");
    // The field shows "1" but nothing was picked, so the port is opened with 2 stop bits and the
    // field then shows "2".
    QTest::newRow("untouched") << ""
                               << "" << -1 << ""
                               << ""
                               << "COM2:1200,N,8 ,2"
                               << "COM2 geöffnet"
                               << "2";
    QTest::newRow("stop 1 picked") << ""
                                   << "" << 1 << ""
                                   << ""
                                   << "COM2:1200,N,8 ,1"
                                   << "COM2 geöffnet"
                                   << "1";
    // Typing "1" is not a pick either, so it ends as if the field were untouched: 2 stop bits.
    QTest::newRow("stop 1 typed") << ""
                                  << "" << -1 << "1"
                                  << ""
                                  << "COM2:1200,N,8 ,2"
                                  << "COM2 geöffnet"
                                  << "2";
    // The typed "7" has no blank behind it, unlike the "8 " from the list, and goes into the mode
    // just so.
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
    QTest::newRow("typed 12") << "12"
                              << "" << -1 << ""
                              << ""
                              << "COM12:1200,N,8 ,2"
                              << "COM12 geöffnet"
                              << "2";
    // The number is not limited to the nine entries of the list, nor to positive ones; the sign
    // goes into the name.
    QTest::newRow("typed -7") << "-7"
                              << "" << -1 << ""
                              << ""
                              << "COM-7:1200,N,8 ,2"
                              << "COM-7 geöffnet"
                              << "2";
    // One trailing blank makes the difference to the row before: the sign is gone and COM7 is
    // opened.
    QTest::newRow("typed -7 blank") << "-7 "
                                    << "" << -1 << ""
                                    << ""
                                    << "COM7:1200,N,8 ,2"
                                    << "COM7 geöffnet"
                                    << "2";
    // The baud rate is passed on as typed, even one that the list may not offer.
    QTest::newRow("typed baud") << ""
                                << "" << -1 << ""
                                << "250000"
                                << "COM2:250000,N,8 ,2"
                                << "COM2 geöffnet"
                                << "2";
}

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
    // Types over the whole content as a user would. The last check holds the rule the rows rely
    // on: typed text leaves the selector without a picked entry, even where the list has the same
    // text. A failed check in here leaves the lambda, not the test.
    auto type = [](Selector *s, const QString &text) {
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
        // setCurrentIndex() alone does not send activated(), which Qt keeps for choices made by
        // the user, so the signal is sent by hand.
        w.StopSel->activated(stopPick); // as a pick from the open list signals it
        w.StopSel->setCurrentIndex(stopPick);
    }
    // Drops what was recorded while the fields were filled, so the list holds the calls of this
    // Open.
    rec::reset();
    w.OpenClick();
    QCOMPARE(rec::callsOf("OPENCOM"), Calls { "OPENCOM " + mode.toStdString() });
    QCOMPARE(w.Success->text(), success);
    QCOMPARE(w.StopSel->currentText(), stopAfter);
    QVERIFY(w.Timer1->isActive());
}

void TestWindow::openOrderOfCalls()
{
    TForm1 w;
    w.OpenClick();
    // Switches that are off cause no call at all, not one with 0. The time-outs are set last.
    QCOMPARE(rec::state().calls, (Calls { "OPENCOM COM2:1200,N,8 ,2", "TIMEOUTS 2" }));

    w.DTRsel->setChecked(true);
    w.RTSsel->setChecked(true);
    w.TXDsel->setChecked(true);
    QCOMPARE(rec::state().calls.back(), std::string("TXD 1"));
    rec::reset();
    w.OpenClick();
    // The switches are set again on each Open, after the port is open and before the time-outs, in
    // the order DTR, RTS, TXD.
    QCOMPARE(rec::state().calls, (Calls { "OPENCOM COM2:1200,N,8 ,2", "DTR 1", "RTS 1", "TXD 1", "TIMEOUTS 2" }));

    w.RTSsel->setChecked(false);
    rec::reset();
    w.OpenClick();
    // A switch turned off again simply drops out of the list; the order of the others stays.
    QCOMPARE(rec::state().calls, (Calls { "OPENCOM COM2:1200,N,8 ,2", "DTR 1", "TXD 1", "TIMEOUTS 2" }));
    QVERIFY(w.Timer1->isActive());

    rec::reset();
    w.CloseClick();
    // Close makes one call and does not reset the switches first.
    QCOMPARE(rec::state().calls, Calls { "CLOSECOM" });
    QVERIFY(!w.Timer1->isActive());
}

void TestWindow::openFailureShowsReason()
{
    TForm1 w;
    // Switched on before Open, so that its call can be seen to follow the failed one.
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
    // 0 and -1 are both shown as a failure; the text does not tell them apart.
    rec::state().openResult = -1;
    w.OpenClick();
    QCOMPARE(w.Success->text(), QString("COM Error"));
}

void TestWindow::closeBeforeOpen()
{
    TForm1 w;
    // Closing without an open port still reaches the library and must leave the window in the
    // closed state.
    w.CloseClick();
    QCOMPARE(rec::state().calls, Calls { "CLOSECOM" });
    QCOMPARE(w.Success->text(), QString("geschlossen"));
    QVERIFY(!w.Timer1->isActive());
}

// A window whose timer cannot be started. It reports failure without starting anything, and the
// count shows how often the window asked.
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
    QApplication::setApplicationName("kivo-terminal");
    NoTimerForm w;
    w.show();
    QString title, text;
    // Must be called before OpenClick(), which does not return while its message box is open. The
    // zero timer fires inside the box's own event loop, where the box is the active modal widget,
    // notes its texts and closes it. If no box came up, title and text would stay empty.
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
    // No answer is prepared for this call: a second try would show a box that nobody closes, and
    // the test would stand still.
    w.OpenClick(); // counts as enabled: no second try
    QCOMPARE(w.tries, 1);
    // Closing makes the window forget that the timer counts as enabled, so the next Open tries
    // again and needs an answer.
    w.CloseClick();
    answer();
    w.OpenClick();
    QCOMPARE(w.tries, 2);
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
