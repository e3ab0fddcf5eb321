// The receive views as a person and a screen reader meet them: the accessible
// text, the context menu and its save, word and line selection by mouse,
// input-method commits, and control codes drawn so they can be told apart.
#include "KIVO_trm5.h"
#include "Recorder.h"

#include <QAccessible>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {

// Puts the bytes into the recorder's receive queue and runs one timer tick by hand, so the views
// hold them when this returns. The cast keeps a byte such as 0x80 at 128 where char is signed.
void feed(TForm1 &w, const QByteArray &bytes)
{
    for (char c : bytes)
        rec::state().rx.push_back(uint8_t(c));
    w.Timer1Timer();
}

// One accessibility event, copied out while the handler runs, since the event object belongs to
// the sender and may be gone afterwards. For a caret move the position is the caret and the text
// stays empty.
struct Seen {
    QAccessible::Event type;
    int position;
    QString text;
};
// Global because Qt takes a plain function as its update handler, which can carry no state of its
// own. init() empties it before each test.
std::vector<Seen> seen;

// The type decides the cast, as Qt sends each of these types with its own event class. Other
// events, such as focus changes, are dropped.
void record(QAccessibleEvent *e)
{
    if (e->type() == QAccessible::TextInserted) {
        auto *t = static_cast<QAccessibleTextInsertEvent *>(e);
        seen.push_back({ e->type(), t->changePosition(), t->textInserted() });
    } else if (e->type() == QAccessible::TextRemoved) {
        auto *t = static_cast<QAccessibleTextRemoveEvent *>(e);
        seen.push_back({ e->type(), t->changePosition(), t->textRemoved() });
    } else if (e->type() == QAccessible::TextCaretMoved) {
        seen.push_back({ e->type(), static_cast<QAccessibleTextCursorEvent *>(e)->cursorPosition(), {} });
    }
}

// The centre of a character, in viewport coordinates, so that a click there does not depend on
// rounding at the edge between two characters.
QPoint at(CompactMemo *m, size_t pos)
{
    return m->characterRect(pos).center();
}

// Size and font are the same for each call, so two images differ only through what the text draws.
QImage drawn(const QString &text)
{
    CompactMemo m;
    m.resize(200, 40);
    m.setPlainText(text);
    m.show();
    return m.viewport()->grab().toImage();
}

} // namespace

// The tests build a whole window, bring bytes in through feed() and look at the result through
// Qt's accessibility interface, menus, mouse and input-method events. The recorder and the event
// list are shared by them, which is why init() resets both.
class TestViews : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        rec::reset();
        seen.clear();
    }
    void accessibleText();
    void accessibleEvents();
    void hiddenDecimalViewInTree();
    void contextMenuEntries();
    void contextMenuSavesTheBytes();
    void wordAndLineByMouse();
    void inputMethodCommit();
    void controlCodesDrawnApart();
};

void TestViews::accessibleText()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w.MemoTextIn);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::EditableText);
    QCOMPARE(a->text(QAccessible::Name), QString("Text von KIVO"));
    QVERIFY(a->state().multiLine && a->state().editable && !a->state().invisible);
    QAccessibleTextInterface *t = a->textInterface();
    QVERIFY(t && a->editableTextInterface());
    feed(w, "A\r\nB");
    // CR and LF count as one character each, so "B" is at offset 3 and stays there for the checks
    // below.
    QCOMPARE(t->characterCount(), 4);
    QCOMPARE(t->text(0, 4), QString("A\r\nB"));
    int start = 0, end = 0;
    // A line reported to a screen reader includes its line end, so lines put together give the
    // text without gaps.
    QCOMPARE(t->textAtOffset(0, QAccessible::LineBoundary, &start, &end), QString("A\r\n"));
    QCOMPARE(t->textAtOffset(3, QAccessible::LineBoundary, &start, &end), QString("B"));
    QCOMPARE(start, 3);
    QCOMPARE(t->textAfterOffset(0, QAccessible::LineBoundary, &start, &end), QString("B"));
    QCOMPARE(t->textBeforeOffset(3, QAccessible::LineBoundary, &start, &end), QString("A\r\n"));
    QCOMPARE(t->textAtOffset(3, QAccessible::CharBoundary, &start, &end), QString("B"));
    feed(w, "CD");

    // Caret and selection, both ways.
    t->setCursorPosition(1);
    QCOMPARE(w.MemoTextIn->cursorPosition(), size_t(1));
    QCOMPARE(t->cursorPosition(), 1);
    // The end is exclusive. With "CD" added the text is "A\r\nBCD", and 3 to 5 covers "B" and "C".
    t->setSelection(0, 3, 5);
    QCOMPARE(w.MemoTextIn->selectedText(), QString("BC"));
    QCOMPARE(t->selectionCount(), 1);
    t->selection(0, &start, &end);
    QCOMPARE(start, 3);
    QCOMPARE(end, 5);
    // Character extents lie in the view, one after the other.
    const QRect r0 = t->characterRect(0), r4 = t->characterRect(4);
    // characterRect() of the interface gives screen coordinates, so the viewport has to be mapped
    // to the screen before the two are compared.
    const QRect view(w.MemoTextIn->viewport()->mapToGlobal(QPoint(0, 0)), w.MemoTextIn->viewport()->size());
    QVERIFY(view.contains(r0.center()));
    // Offset 4 is the "C" in the second line, so it must lie below the first character.
    QVERIFY(r4.top() > r0.top());
    QCOMPARE(t->offsetAtPoint(t->characterRect(5).center()), 5);

    // An edit through the interface is an edit of the view.
    a->editableTextInterface()->insertText(0, QString::fromUtf8("ä"));
    // line() gives the CR that belongs to the line but not the LF that ends it.
    QCOMPARE(w.MemoTextIn->line(0), QString::fromUtf8("äA\r"));

    QTest::mouseClick(w.Clear, Qt::LeftButton);
    QCOMPARE(t->characterCount(), 0);
}

// Events reach a screen reader only through a running accessibility bus:
// this runs under xsession.sh --a11y (the platform's bridge active).
void TestViews::accessibleEvents()
{
    if (!qEnvironmentVariableIsSet("KIVO_A11Y_SESSION"))
        QSKIP("needs an accessibility bus: run under tests/xsession.sh --a11y");
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The bridge starts on its own time after the window is shown; until it is active no events
    // would be sent.
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
    // The handler replaced here is kept and put back at the end, because the setting holds for the
    // whole process.
    const auto previous = QAccessible::installUpdateHandler(record);
    feed(w, "A\r\nB");
    // Searches the list rather than its first entry, since caret events may come along with the
    // insertion.
    QVERIFY(std::any_of(seen.begin(), seen.end(),
        [](const Seen &s) { return s.type == QAccessible::TextInserted && s.position == 0 && s.text == "A\r\nB"; }));
    // A later tick tells exactly what it added.
    seen.clear();
    feed(w, "CD");
    // Exactly one event: sending the whole text again, or a caret move for text the user did not
    // type, would make a screen reader speak too much.
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].type, QAccessible::TextInserted);
    QCOMPARE(seen[0].position, 4);
    QCOMPARE(seen[0].text, QString("CD"));
    // The caret a screen reader is told of follows the user.
    seen.clear();
    w.MemoTextIn->setCursorPosition(2);
    QVERIFY(std::any_of(seen.begin(), seen.end(),
        [](const Seen &s) { return s.type == QAccessible::TextCaretMoved && s.position == 2; }));
    // Clear says what it removed.
    seen.clear();
    QTest::mouseClick(w.Clear, Qt::LeftButton);
    // The removed text is the content from both ticks, reported once from position 0.
    QVERIFY(std::any_of(seen.begin(), seen.end(),
        [](const Seen &s) { return s.type == QAccessible::TextRemoved && s.position == 0 && s.text == "A\r\nBCD"; }));
    QAccessible::installUpdateHandler(previous);
}

void TestViews::hiddenDecimalViewInTree()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    feed(w, "A\r\nB");
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w.MemoBinIn);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::EditableText);
    QCOMPARE(a->text(QAccessible::Name), QString("Bytes von KIVO"));
    // The view is hidden at start but stays in the tree, marked invisible, and still gives its
    // text.
    QVERIFY(a->state().invisible);
    QVERIFY(a->state().readOnly);
    // Each received byte is its decimal value and a blank: "A" is 65, CR 13, LF 10, "B" 66. The
    // end -1 asks for the text up to its end.
    QCOMPARE(a->textInterface()->text(0, -1), QString("65 13 10 66 "));
    // Found from the window down, as a screen reader walks the tree.
    QAccessibleInterface *parent = a->parent();
    QVERIFY(parent);
    QVERIFY(parent->indexOfChild(a) >= 0);
}

void TestViews::contextMenuEntries()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    feed(w, "hello world");
    CompactMemo *m = w.MemoTextIn;
    m->select(0, 5);
    // The click lies on character 2, inside the selection 0 to 5, so opening the menu must leave
    // the selection as it is.
    QContextMenuEvent ev(QContextMenuEvent::Mouse, at(m, 2), m->viewport()->mapToGlobal(at(m, 2)));
    QApplication::sendEvent(m->viewport(), &ev);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList texts;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            texts << a->text().remove('&');
    QCOMPARE(texts,
        (QStringList { "Ausschneiden", "Kopieren", "Einfügen", "Löschen", "Alles markieren", "Speichern unter…",
            "Mitschnitt starten…" }));
    // Kopieren, picked with the mouse, copies the selection.
    QAction *copy = menu->actions().at(1);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(copy).center());
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("hello"));
    QTRY_VERIFY(!QApplication::activePopupWidget());

    // Löschen removes the selection; Einfügen puts the clipboard in its place.
    m->select(5, 11);
    // The caller owns this menu. It is used twice before it is deleted, so triggering an entry
    // must not destroy it.
    QMenu *again = m->createContextMenu();
    again->actions().at(3)->trigger();
    QCOMPARE(m->toPlainText(), QString("hello"));
    again->actions().at(2)->trigger();
    // Deleting 5 to 11 left the cursor at the end of "hello", where the clipboard text from the
    // first half is put in.
    QCOMPARE(m->toPlainText(), QString("hellohello"));
    delete again;
    // Nothing selected: only what needs no selection is offered.
    m->setCursorPosition(0);
    QMenu *none = m->createContextMenu();
    QVERIFY(!none->actions().at(0)->isEnabled());
    QVERIFY(!none->actions().at(1)->isEnabled());
    QVERIFY(!none->actions().at(3)->isEnabled());
    delete none;
}

void TestViews::contextMenuSavesTheBytes()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    feed(w, "A\r\nB\x80\xe4\x1b\r\n" + QByteArray(70, 'x'));
    w.MemoTextIn->replaceLine(3, QString::fromUtf8("typed ß"));
    QTemporaryDir dir;
    const QString path = dir.filePath("received.txt");
    QContextMenuEvent ev(
        QContextMenuEvent::Mouse, QPoint(10, 10), w.MemoTextIn->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(w.MemoTextIn->viewport(), &ev);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction *save = menu->findChild<QAction *>("saveAs");
    QVERIFY(save);
    // The file dialog opens modal; the name goes into its field, Enter
    // accepts (again on the next poll if a busy machine lost the key).
    int answered = 0;
    // The click on the menu entry does not return while the file dialog is open, so a timer has to
    // answer it from inside the dialog's own event loop.
    QTimer poll;
    int polls = 0;
    connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *d = qobject_cast<QFileDialog *>(top);
            if (!d || !d->isVisible())
                continue;
            // 200 polls at 50 ms are about 10 s.
            if (++polls > 200) { // never hang the suite: give up, the checks below fail
                d->reject();
                continue;
            }
            // This is the name Qt gives the field in its own file dialog, so the test needs that
            // one and not the platform's.
            auto *name = d->findChild<QLineEdit *>("fileNameEdit");
            QVERIFY(name);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
            ++answered;
        }
    });
    poll.start(50);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(save).center());
    poll.stop();
    QVERIFY(answered > 0);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Received bytes come back unchanged, codes above 127 included. The break the view made after
    // 65 letters is written as LF alone, and the typed "ß" as the single byte DF.
    const QByteArray want = "A\r\nB\x80\xe4\x1b\r\n" + QByteArray(65, 'x') + "\ntyped \xdf";
    QCOMPARE(f.readAll(), want);
}

void TestViews::wordAndLineByMouse()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    feed(w, "hello world_2 x\r\nsecond");
    CompactMemo *m = w.MemoTextIn;
    QTest::mouseDClick(m->viewport(), Qt::LeftButton, {}, at(m, 8));
    // Character 8 is the "r". The underscore and the digit belong to the word; the blanks end it.
    QCOMPARE(m->selectedText(), QString("world_2"));
    // A third click right after takes the whole line.
    QTest::mouseClick(m->viewport(), Qt::LeftButton, {}, at(m, 8));
    // The selected line includes its CR but not the LF.
    QCOMPARE(m->selectedText(), QString("hello world_2 x\r"));
    // Later, a click is only a click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // The first line is 15 characters, CR and LF, so the second begins at 17 and 19 is the "c" of
    // "second".
    QTest::mouseClick(m->viewport(), Qt::LeftButton, {}, at(m, 19));
    QCOMPARE(m->selectedText(), QString());
    QCOMPARE(m->cursorPosition(), size_t(19));
}

void TestViews::inputMethodCommit()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    CompactMemo *m = w.MemoTextIn;
    feed(w, "ab");
    m->setFocus();
    m->setCursorPosition(1);
    QVERIFY(static_cast<QWidget *>(m)->inputMethodQuery(Qt::ImEnabled).toBool());
    // Text still being composed is not part of the content; the commit that follows carries an
    // empty composition and so ends it.
    QInputMethodEvent compose(QString::fromUtf8("e"), {});
    QApplication::sendEvent(m, &compose);
    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(QString::fromUtf8("é€"));
    QApplication::sendEvent(m, &commit);
    QCOMPARE(m->toPlainText(), QString::fromUtf8("aé€b"));
    // From position 1 the two committed characters move the cursor to 3. It counts characters, not
    // UTF-8 bytes, of which there are five.
    QCOMPARE(m->cursorPosition(), size_t(3));
    QCOMPARE(static_cast<QWidget *>(m)->inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromUtf8("aé€b"));
    QCOMPARE(static_cast<QWidget *>(m)->inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
    // Nothing typed in the receive view is sent.
    QVERIFY(rec::state().calls.empty());
}

void TestViews::controlCodesDrawnApart()
{
    const QImage esc = drawn(QString(QChar(27))), bel = drawn(QString(QChar(7))), tab = drawn(QString(QChar(9)));
    const QImage del = drawn(QString(QChar(127))), hole = drawn(QString(QChar(0x81)));
    const QImage blank = drawn(QString());
    const std::vector<QImage> codes { esc, bel, tab, del, hole };
    // Each image is compared with the empty view and with those after it, so each pair is looked
    // at once: 10 pairs for the 5 codes.
    for (size_t i = 0; i < codes.size(); ++i) {
        QVERIFY2(codes[i] != blank, qPrintable(QString::number(i)));
        for (size_t j = i + 1; j < codes.size(); ++j)
            QVERIFY2(codes[i] != codes[j], qPrintable(QString("%1 %2").arg(i).arg(j)));
    }
    // CR draws as nothing; the line still holds it.
    QCOMPARE(drawn("A\rB"), drawn("AB"));
    // Compares the stored line, not the picture: the CR that draws nothing and the escape code
    // must both be there.
    CompactMemo m;
    m.setPlainText(QString("A\rB") + QChar(27));
    QCOMPARE(m.line(0), QString("A\rB") + QChar(27));
}

QTEST_MAIN(TestViews)
#include "test_views.moc"
