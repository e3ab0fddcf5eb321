// The receive views as a person and a screen reader meet them: the accessible
// text, the context menu and its save, word and line selection by mouse,
// input-method commits, and control codes drawn so they can be told apart.
#include "support/Feed.h"
#include "support/Recorder.h"
#include "support/RefusedMemory.h"
#include "window/KIVO_trm5.h"

#include <QAccessible>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

struct Seen {
    QAccessible::Event type;
    int position;
    QString text;
};
std::vector<Seen> seen;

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

// What the views tell a screen reader is recorded while one of these lives;
// the handler before it comes back even when a check fails half-way.
struct Listening {
    Listening() : previous(QAccessible::installUpdateHandler(record)) { seen.clear(); }
    ~Listening() { QAccessible::installUpdateHandler(previous); }
    Listening(const Listening &) = delete;
    Listening &operator=(const Listening &) = delete;
    QAccessible::UpdateHandler previous;
};

QPoint at(CompactMemo *m, size_t pos)
{
    return m->characterRect(pos).center();
}

// The display row of each character, from where the view draws it.
std::vector<int> rowsOf(const CompactMemo &m)
{
    std::vector<int> rows;
    for (size_t k = 0; k < m.store().size(); ++k)
        rows.push_back(m.characterRect(k).y());
    return rows;
}

// Answers a file dialog once it is open: types name into its field and
// presses Enter, after check has looked at it. Gives up after 10 s.
class DialogAnswer : public QObject {
public:
    DialogAnswer(QString name, std::function<void(QFileDialog *)> check)
        : name_(std::move(name)), check_(std::move(check))
    {
        connect(&poll_, &QTimer::timeout, this, [this] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *d = qobject_cast<QFileDialog *>(top);
                if (!d || !d->isVisible())
                    continue;
                if (++polls_ > 200) {
                    d->reject();
                    continue;
                }
                if (!checked_) {
                    checked_ = true;
                    check_(d);
                }
                auto *field = d->findChild<QLineEdit *>("fileNameEdit");
                if (!field)
                    continue;
                if (name_.isEmpty()) {
                    d->reject();
                    continue;
                }
                field->setText(name_);
                QTest::keyClick(field, Qt::Key_Return);
            }
        });
        poll_.start(50);
    }
    bool checked() const { return checked_; }

private:
    QString name_;
    std::function<void(QFileDialog *)> check_;
    QTimer poll_;
    int polls_ = 0;
    bool checked_ = false;
};

void saveByMenu(CompactMemo *m)
{
    QMenu *menu = m->createContextMenu();
    menu->findChild<QAction *>("saveAs")->trigger();
    delete menu;
}

QImage drawn(const QString &text)
{
    CompactMemo m;
    m.resize(200, 40);
    m.setPlainText(text);
    m.show();
    return m.viewport()->grab().toImage();
}

} // namespace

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
    void decimalTextReadInParts();
    void contextMenuEntries();
    void contextMenuSavesTheBytes();
    void editsAlikeByKeysAndMenu_data();
    void editsAlikeByKeysAndMenu();
    void wordAndLineByMouse();
    void inputMethodCommit();
    void controlCodesDrawnApart();
    void partialRepaintsMatchAFullOne_data();
    void partialRepaintsMatchAFullOne();
    void wrapsAtWordBoundaries_data();
    void wrapsAtWordBoundaries();
    void copiedLinesEndInLineFeed();
    void primarySelection();
    void saveDialogFolderAndSuffix();
    void droppedLinesKeepTheViewRight();
    void accessibleEventsWhenLinesDrop();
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
    QCOMPARE(t->characterCount(), 4);
    QCOMPARE(t->text(0, 4), QString("A\r\nB"));
    int start = 0, end = 0;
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
    t->setSelection(0, 3, 5);
    QCOMPARE(w.MemoTextIn->selectedText(), QString("BC"));
    QCOMPARE(t->selectionCount(), 1);
    t->selection(0, &start, &end);
    QCOMPARE(start, 3);
    QCOMPARE(end, 5);
    // Character extents lie in the view, one after the other.
    const QRect r0 = t->characterRect(0), r4 = t->characterRect(4);
    const QRect view(w.MemoTextIn->viewport()->mapToGlobal(QPoint(0, 0)), w.MemoTextIn->viewport()->size());
    QVERIFY(view.contains(r0.center()));
    QVERIFY(r4.top() > r0.top());
    QCOMPARE(t->offsetAtPoint(t->characterRect(5).center()), 5);

    // An edit through the interface is an edit of the view.
    a->editableTextInterface()->insertText(0, QString::fromUtf8("ä"));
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
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
    const Listening listening;
    feed(w, "A\r\nB");
    QVERIFY(std::any_of(seen.begin(), seen.end(),
        [](const Seen &s) { return s.type == QAccessible::TextInserted && s.position == 0 && s.text == "A\r\nB"; }));
    // A later tick tells exactly what it added.
    seen.clear();
    feed(w, "CD");
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].type, QAccessible::TextInserted);
    QCOMPARE(seen[0].position, 4);
    QCOMPARE(seen[0].text, QString("CD"));
    // The caret a screen reader is told of follows the user.
    seen.clear();
    w.MemoTextIn->setCursorPosition(2);
    QVERIFY(std::any_of(seen.begin(), seen.end(),
        [](const Seen &s) { return s.type == QAccessible::TextCaretMoved && s.position == 2; }));
    // A key typed in the middle tells that one character, not the rest of the text.
    w.MemoTextIn->setFocus();
    seen.clear();
    QTest::keyClick(w.MemoTextIn, Qt::Key_X);
    std::vector<Seen> changes;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(changes), [](const Seen &s) {
        return s.type != QAccessible::TextCaretMoved && s.type != QAccessible::TextSelectionChanged;
    });
    QCOMPARE(changes.size(), size_t(1));
    QCOMPARE(changes[0].type, QAccessible::TextInserted);
    QCOMPARE(changes[0].position, 2);
    QCOMPARE(changes[0].text, QString("x"));
    // Clear says what it removed.
    seen.clear();
    QTest::mouseClick(w.Clear, Qt::LeftButton);
    QVERIFY(std::any_of(seen.begin(), seen.end(),
        [](const Seen &s) { return s.type == QAccessible::TextRemoved && s.position == 0 && s.text == "A\rx\nBCD"; }));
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
    QVERIFY(a->state().invisible);
    QVERIFY(a->state().readOnly);
    QCOMPARE(a->textInterface()->text(0, -1), QString("65 13 10 66 "));
    // Found from the window down, as a screen reader walks the tree.
    QAccessibleInterface *parent = a->parent();
    QVERIFY(parent);
    QVERIFY(parent->indexOfChild(a) >= 0);
}

// A screen reader reads the decimal view in parts: each part as the whole
// text has it, across the lines and their blocks of 64, after edits and a
// drop of lines too, and the count without the whole text made.
void TestViews::decimalTextReadInParts()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QByteArray bytes;
    for (int i = 0; i < 200; ++i)
        bytes += QByteArray(i % 37, char('0' + i % 10)) + "\r\n" + QByteArray(1, char(200 + i % 50));
    feed(w, bytes);
    QAccessibleTextInterface *t = QAccessible::queryAccessibleInterface(w.MemoBinIn)->textInterface();
    const auto check = [&](const char *when) {
        const QString all = w.MemoBinIn->toPlainText();
        QVERIFY2(w.MemoBinIn->lineCount() > 130, when);
        QCOMPARE(t->characterCount(), int(all.size()));
        QCOMPARE(t->text(0, -1), all);
        const int n = int(all.size());
        const int block = int(all.indexOf('\n', 0)); // the first line's end
        int line64 = 0; // where line 64 starts
        for (int k = 0, i = 0; i < 64; ++i)
            line64 = k = int(all.indexOf('\n', k)) + 1;
        for (const auto &[from, to] : std::vector<std::pair<int, int>> { { 0, 1 }, { block, block + 1 },
                 { block + 1, block + 5 }, { line64 - 3, line64 + 3 }, { line64, line64 + 400 }, { n / 2, n / 2 + 700 },
                 { n - 5, n }, { n - 5, n + 50 }, { n, n }, { 7, 7 }, { 9, 3 } })
            QVERIFY2(t->text(from, to) == all.mid(std::clamp(from, 0, n), std::max(0, std::min(to, n) - from)),
                qPrintable(QStringLiteral("%1: %2..%3").arg(when).arg(from).arg(to)));
    };
    check("received");
    // The whole text with no memory for it: nothing read, and on.
    refused::from = 8192;
    refused::large = true;
    const QString whole = t->text(0, -1);
    const QString part = t->text(10, 20);
    refused::large = false;
    QVERIFY(whole.isEmpty());
    QCOMPARE(part, w.MemoBinIn->toPlainText().mid(10, 10));
    w.MemoBinIn->replaceLine(70, QStringLiteral("ä von Hand"));
    w.MemoBinIn->replaceLine(3, QString());
    check("edited");
    w.MemoBinIn->dropFrontLines(5);
    feed(w, "XYZ");
    check("dropped and received more");
}

void TestViews::contextMenuEntries()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    feed(w, "hello world");
    CompactMemo *m = w.MemoTextIn;
    m->select(0, 5);
    QContextMenuEvent ev(QContextMenuEvent::Mouse, at(m, 2), m->viewport()->mapToGlobal(at(m, 2)));
    QApplication::sendEvent(m->viewport(), &ev);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList texts;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            texts << a->text().remove('&');
    QCOMPARE(texts,
        (QStringList { "Ausschneiden", "Kopieren", "Einfügen", "Löschen", "Alles auswählen", "Speichern unter…",
            "Mitschnitt starten…" }));
    // Kopieren, picked with the mouse, copies the selection.
    QAction *copy = menu->actions().at(1);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(copy).center());
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("hello"));
    QTRY_VERIFY(!QApplication::activePopupWidget());

    // Löschen removes the selection; Einfügen puts the clipboard in its place.
    m->select(5, 11);
    QMenu *again = m->createContextMenu();
    again->actions().at(3)->trigger();
    QCOMPARE(m->toPlainText(), QString("hello"));
    again->actions().at(2)->trigger();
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

void TestViews::editsAlikeByKeysAndMenu_data()
{
    QTest::addColumn<int>("item"); // in the context menu
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("text"); // after the edit of "one" in "one\r\ntwo", the clipboard "A\r\nB"
    QTest::addColumn<QString>("clipboard"); // after it, where the view may write
    const QString untouched = "one\r\ntwo";
    QTest::newRow("Einfügen: one line break for CR LF")
        << 2 << QKeySequence(QKeySequence::Paste) << false << "A\nB\r\ntwo"
        << "A\r\nB";
    QTest::newRow("Ausschneiden") << 0 << QKeySequence(QKeySequence::Cut) << false << "\r\ntwo"
                                  << "one";
    QTest::newRow("Löschen") << 3 << QKeySequence(Qt::Key_Delete) << false << "\r\ntwo"
                             << "A\r\nB";
    QTest::newRow("Einfügen, read-only") << 2 << QKeySequence(QKeySequence::Paste) << true << untouched << QString();
    QTest::newRow("Ausschneiden, read-only") << 0 << QKeySequence(QKeySequence::Cut) << true << untouched << QString();
    QTest::newRow("Löschen, read-only") << 3 << QKeySequence(Qt::Key_Delete) << true << untouched << QString();
}

// The same edit by its keys and by its menu item gives the same text.
void TestViews::editsAlikeByKeysAndMenu()
{
    QFETCH(int, item);
    QFETCH(QKeySequence, keys);
    QFETCH(bool, readOnly);
    QFETCH(QString, text);
    QFETCH(QString, clipboard);
    for (const bool byMenu : { false, true }) {
        CompactMemo m;
        m.setPlainText("one\r\ntwo");
        m.setReadOnly(readOnly);
        m.select(0, 3);
        QGuiApplication::clipboard()->setText("A\r\nB");
        if (byMenu) {
            std::unique_ptr<QMenu> menu(m.createContextMenu());
            menu->actions().at(item)->trigger();
        } else {
            QTest::keySequence(&m, keys);
        }
        const char *how = byMenu ? "by the menu" : "by keys";
        QVERIFY2(m.toPlainText() == text, how);
        if (!readOnly)
            QVERIFY2(QGuiApplication::clipboard()->text() == clipboard, how);
    }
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
    auto *save = menu->findChild<QAction *>("saveAs");
    QVERIFY(save);
    // The file dialog opens modal; the name goes into its field, Enter
    // accepts (again on the next poll if a busy machine lost the key).
    int answered = 0;
    QTimer poll;
    int polls = 0;
    connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *d = qobject_cast<QFileDialog *>(top);
            if (!d || !d->isVisible())
                continue;
            if (++polls > 200) { // never hang the suite: give up, the checks below fail
                d->reject();
                continue;
            }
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
    QCOMPARE(m->selectedText(), QString("world_2"));
    // A third click right after takes the whole line.
    QTest::mouseClick(m->viewport(), Qt::LeftButton, {}, at(m, 8));
    QCOMPARE(m->selectedText(), QString("hello world_2 x\r"));
    // Later, a click is only a click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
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
    QInputMethodEvent compose(QString::fromUtf8("e"), {});
    QApplication::sendEvent(m, &compose);
    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(QString::fromUtf8("é€"));
    QApplication::sendEvent(m, &commit);
    QCOMPARE(m->toPlainText(), QString::fromUtf8("aé€b"));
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
    for (size_t i = 0; i < codes.size(); ++i) {
        QVERIFY2(codes[i] != blank, qPrintable(QString::number(i)));
        for (size_t j = i + 1; j < codes.size(); ++j)
            QVERIFY2(codes[i] != codes[j], qPrintable(QString("%1 %2").arg(i).arg(j)));
    }
    // CR draws as nothing; the line still holds it.
    QCOMPARE(drawn("A\rB"), drawn("AB"));
    CompactMemo m;
    m.setPlainText(QString("A\rB") + QChar(27));
    QCOMPARE(m.line(0), QString("A\rB") + QChar(27));
}

void TestViews::partialRepaintsMatchAFullOne_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("tick");
    QTest::newRow("wrapped, a few bytes a tick") << true << 7;
    QTest::newRow("wrapped, pages a tick") << true << 400;
    QTest::newRow("one row a line, a few bytes a tick") << false << 5;
}

// Received bytes repaint only the rows they change and move the rest on the
// screen as the view follows: what is on the screen after each tick is what
// a full repaint draws.
void TestViews::partialRepaintsMatchAFullOne()
{
    QFETCH(bool, wrap);
    QFETCH(int, tick);
    CompactMemo m;
    m.setLineWrap(wrap);
    m.resize(170, 130);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    QByteArray text;
    for (int i = 0; i < 40; ++i)
        text += QByteArray("line ") + QByteArray::number(i) + (i % 3 ? "\r\n" : " and a longer tail that wraps\r\n");
    text += QByteArray(300, 'x') + QByteArray(1, 27) + "\r\nend";
    const QRect area(m.viewport()->mapTo(&m, QPoint(0, 0)), m.viewport()->size());
    auto onScreen = [&] {
        QCoreApplication::processEvents();
        return m.screen()->grabWindow(m.winId(), area.x(), area.y(), area.width(), area.height()).toImage();
    };
    int current = 0;
    for (qsizetype at = 0; at < text.size(); at += tick) {
        const QByteArray piece = text.mid(at, tick);
        m.receive(current, reinterpret_cast<const uint8_t *>(piece.constData()), size_t(piece.size()));
        const QImage shown = onScreen();
        m.viewport()->repaint();
        QVERIFY2(
            onScreen() == shown, qPrintable(QString("after %1 of %2 bytes").arg(at + piece.size()).arg(text.size())));
    }
    QVERIFY(m.verticalScrollBar()->value() > 0);
}

// Long lines wrap as a text view wraps them: a row ends after the last
// blank that fits, and only a word longer than a row is broken inside.
void TestViews::wrapsAtWordBoundaries_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("words") << "the quick brown fox jumps over the lazy dog and runs far away from here";
    QTest::newRow("blanks in a row") << "aaaa   bbbbbbb    cccccc  dd eeeeeeeeeee    ffff gggggg hhhhhh iiii";
    QTest::newRow("word longer than a row") << "ab " + QString(60, 'W') + " cd efgh ijkl";
    QTest::newRow("no blank at all") << QString(70, 'x');
    QTest::newRow("received line") << "MONITOR V2.1 READY, 64K RAM FREE, TYPE HELP FOR A LIST OF COMMANDS\r";
}

void TestViews::wrapsAtWordBoundaries()
{
    QFETCH(QString, text);
    CompactMemo m;
    m.setLineWrap(true);
    m.resize(140, 200);
    m.setPlainText(text);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    const std::vector<int> rows = rowsOf(m);
    const int width = m.viewport()->width();
    QVERIFY2(rows.back() > rows.front(), "the line wraps");
    for (size_t k = 0; k < rows.size(); ++k) {
        const QRect r = m.characterRect(k);
        const bool blank = text[qsizetype(k)] == u' ';
        // What is drawn stays inside the row; only blanks may hang past it.
        if (!blank && text[qsizetype(k)] != u'\r')
            QVERIFY2(r.right() < width, qPrintable(QString("%1 at %2").arg(k).arg(r.right())));
        if (k == 0 || rows[k] == rows[k - 1])
            continue;
        // A new row starts after a blank, or inside a word no row can hold.
        const bool afterBlank = text[qsizetype(k) - 1] == u' ';
        if (!afterBlank) {
            size_t from = k, to = k;
            while (from > 0 && text[qsizetype(from) - 1] != u' ')
                --from;
            while (to < rows.size() && text[qsizetype(to)] != u' ')
                ++to;
            int wordWidth = 0;
            for (size_t j = from; j < to; ++j)
                wordWidth += m.characterRect(j).width();
            QVERIFY2(rows[from] != rows[to - 1] && (from == 0 || wordWidth > width - 10),
                qPrintable(QString("row broken inside the word at %1").arg(k)));
            QVERIFY2(!blank, "a row never starts with a blank");
        }
        // And nothing that would have fit was carried down: the row above
        // had no room for the word that starts this one.
        size_t end = k;
        while (end < rows.size() && text[qsizetype(end)] != u' ' && rows[end] == rows[k])
            ++end;
        size_t lastDrawn = k - 1;
        while (lastDrawn > 0 && text[qsizetype(lastDrawn)] == u' ')
            --lastDrawn;
        if (afterBlank && rows[lastDrawn] == rows[k - 1]) {
            int wordWidth = 0;
            for (size_t j = k; j < end; ++j)
                wordWidth += m.characterRect(j).width();
            QVERIFY2(m.characterRect(k - 1).right() + wordWidth > width - 8,
                qPrintable(QString("the word at %1 would have fit above").arg(k)));
        }
    }
}

// Copied text has the platform's line breaks: received lines end in CR and
// the view's line break, which must come out as one LF, never a lone CR.
void TestViews::copiedLinesEndInLineFeed()
{
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    feed(w, "hello world\r\nsecond\r\nthird");
    CompactMemo *m = w.MemoTextIn;
    m->setFocus();
    QTest::mouseDClick(m->viewport(), Qt::LeftButton, {}, at(m, 2));
    QTest::mouseClick(m->viewport(), Qt::LeftButton, {}, at(m, 2));
    QCOMPARE(m->selectedText(), QString("hello world\r"));
    QTest::keyClick(m, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("hello world\n"));
    m->select(0, m->store().size());
    QMenu *menu = m->createContextMenu();
    menu->actions().at(1)->trigger(); // Kopieren
    delete menu;
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("hello world\nsecond\nthird"));
    // Cut in the same form; the view keeps its own bytes until then.
    m->select(m->store().lineStart(1), m->store().lineStart(2));
    QTest::keyClick(m, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("second\n"));
    QCOMPARE(m->toPlainText(), QString("hello world\r\nthird"));
}

namespace {

// The X primary selection as another X client reads it.
QString primaryFromOtherClient()
{
    QProcess other;
    other.start(QCoreApplication::applicationFilePath(), { "--print-primary" });
    if (!other.waitForStarted(5000))
        return "(not started)";
    // The owner must go on answering while the other client asks.
    QElapsedTimer t;
    t.start();
    while (other.state() != QProcess::NotRunning && t.elapsed() < 10000)
        QTest::qWait(20);
    return QString::fromUtf8(other.readAllStandardOutput());
}

} // namespace

// Selecting by mouse or keys makes the X primary selection, for a middle
// click elsewhere; a middle click in the view pastes it.
void TestViews::primarySelection()
{
    if (!QGuiApplication::clipboard()->supportsSelection())
        QSKIP("no primary selection on this platform: run under tests/xsession.sh");
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    feed(w, "hello world\r\nsecond");
    CompactMemo *m = w.MemoTextIn;
    // Dragged with the left button.
    const auto leftOf = [m](size_t pos) { return m->characterRect(pos).topLeft() + QPoint(1, 2); };
    QTest::mousePress(m->viewport(), Qt::LeftButton, {}, leftOf(6));
    QTest::mouseMove(m->viewport(), leftOf(8));
    QTest::mouseMove(m->viewport(), leftOf(10));
    QTest::mouseRelease(m->viewport(), Qt::LeftButton, {}, leftOf(10));
    QCOMPARE(m->selectedText(), QString("worl"));
    QCOMPARE(primaryFromOtherClient(), QString("worl"));
    // A triple click takes the line, with the platform's line break.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseDClick(m->viewport(), Qt::LeftButton, {}, at(m, 2));
    QTest::mouseClick(m->viewport(), Qt::LeftButton, {}, at(m, 2));
    QCOMPARE(primaryFromOtherClient(), QString("hello world\n"));
    // Shift and an arrow key.
    m->setFocus();
    m->setCursorPosition(m->store().lineStart(1));
    QTest::keyClick(m, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(m, Qt::Key_Right, Qt::ShiftModifier);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QString("se"));
    // A middle click in the view puts the selection where it is pressed.
    QTest::mouseClick(m->viewport(), Qt::MiddleButton, {}, at(m, 0));
    QCOMPARE(m->line(0), QString("sehello world\r"));
    // The clipboard is another matter: selecting leaves it alone.
    QGuiApplication::clipboard()->setText("kept");
    QTest::mouseDClick(m->viewport(), Qt::LeftButton, {}, at(m, 4));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("kept"));
}

// "Speichern unter…" starts in the documents folder, else in home (never in
// the working folder), adds .txt to a name without a suffix, and its sizes
// and dates read as the window's German.
void TestViews::saveDialogFolderAndSuffix()
{
    useGermanQtTexts();
    QTemporaryDir home, work;
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(".config").toLocal8Bit());
    const QString oldWork = QDir::currentPath();
    QDir::setCurrent(work.path());
    auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        QDir::setCurrent(oldWork);
    });
    QFile old(home.filePath("alt.txt"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(1536, 'x'));
    old.flush();
    QVERIFY(old.setFileTime(QDateTime(QDate(2024, 3, 7), QTime(14, 5)), QFileDevice::FileModificationTime));
    old.close();

    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    feed(w, "A\r\nB");
    CompactMemo *m = w.MemoTextIn;
    QString started, dated, sized;
    {
        DialogAnswer answer("", [&](QFileDialog *d) {
            started = d->directory().absolutePath();
            // The dates as the dialog's detail view shows them.
            auto *tree = d->findChild<QTreeView *>("treeView");
            QAbstractItemModel *model = tree ? tree->model() : nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(
                model && tree->rootIndex().isValid() && model->rowCount(tree->rootIndex()) > 0, 5000);
            for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r)
                if (model->index(r, 0, tree->rootIndex()).data().toString() == "alt.txt") {
                    dated = model->index(r, 3, tree->rootIndex()).data().toString();
                    sized = model->index(r, 1, tree->rootIndex()).data().toString();
                }
        });
        saveByMenu(m);
        QVERIFY(answer.checked());
    }
    QCOMPARE(started, QDir(home.path()).absolutePath());
    QCOMPARE(sized, QLocale(QLocale::German, QLocale::Germany).formattedDataSize(1536));
    QCOMPARE(dated,
        QLocale(QLocale::German, QLocale::Germany)
            .toString(QDateTime(QDate(2024, 3, 7), QTime(14, 5)), QLocale::ShortFormat));

    // With a documents folder there, it starts there; the name gets .txt.
    QVERIFY(QDir(home.path()).mkdir("Documents"));
    const QString documents = QDir(home.filePath("Documents")).absolutePath();
    {
        DialogAnswer answer("empfangen", [&](QFileDialog *d) { started = d->directory().absolutePath(); });
        saveByMenu(m);
        QVERIFY(answer.checked());
    }
    QCOMPARE(started, documents);
    QFile saved(documents + "/empfangen.txt");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("A\r\nB"));
    // A name with a suffix of its own keeps it; nothing lands in the working folder.
    {
        DialogAnswer answer("roh.log", [](QFileDialog *) {});
        saveByMenu(m);
        QVERIFY(answer.checked());
    }
    QVERIFY(QFile::exists(documents + "/roh.log"));
    QVERIFY(!QFile::exists(documents + "/roh.log.txt"));
    QVERIFY(QDir(work.path()).isEmpty());
}

// Lines dropped from the top leave a view that is laid out, scrolled and
// read as one that was given the remaining text to begin with.
void TestViews::droppedLinesKeepTheViewRight()
{
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QString("line %1 with some words to wrap over the row%2\n").arg(i).arg(QString(i % 7, 'x'));
    text += "last";
    CompactMemo m, fresh;
    for (CompactMemo *v : { &m, &fresh }) {
        v->setLineWrap(true);
        v->resize(160, 120);
    }
    m.setPlainText(text);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    m.scrollToPosition(m.store().lineStart(30));
    const size_t gone = m.store().lineStart(20);
    m.select(m.store().lineStart(30) + 2, m.store().lineStart(31));
    const int firstShown = m.verticalScrollBar()->value();
    QVERIFY(firstShown > 0 && firstShown < m.verticalScrollBar()->maximum());
    const QString selected = m.selectedText();
    const int rowsGone = m.characterRect(gone).y() - m.characterRect(0).y();
    m.dropFrontLines(20);
    fresh.setPlainText(text.section('\n', 20));
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QCOMPARE(m.toPlainText(), fresh.toPlainText());
    QCOMPARE(m.lineCount(), fresh.lineCount());
    QCOMPARE(m.selectedText(), selected);
    // The same rows from the top of the text, and the same place in sight.
    QCOMPARE(m.verticalScrollBar()->maximum(), fresh.verticalScrollBar()->maximum());
    QCOMPARE(m.verticalScrollBar()->value(), firstShown - rowsGone / m.characterRect(0).height());
    fresh.select(m.anchorPosition(), m.cursorPosition());
    fresh.verticalScrollBar()->setValue(m.verticalScrollBar()->value());
    for (size_t k = 0; k < m.store().size(); k += 7)
        QCOMPARE(m.characterRect(k), fresh.characterRect(k));
    QCOMPARE(m.viewport()->grab().toImage(), fresh.viewport()->grab().toImage());
    // Never the last line.
    m.dropFrontLines(1000);
    QCOMPARE(m.toPlainText(), QString("last"));
    QCOMPARE(m.cursorPosition(), size_t(0));
}

void TestViews::accessibleEventsWhenLinesDrop()
{
    if (!qEnvironmentVariableIsSet("KIVO_A11Y_SESSION"))
        QSKIP("needs an accessibility bus: run under tests/xsession.sh --a11y");
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
    const Listening listening;
    w.receiveBudget().setBudget(600);
    QByteArray all;
    for (int i = 0; i < 40; ++i)
        all += "Zeile " + QByteArray::number(i) + "\r\n";
    feed(w, all);
    QVERIFY(w.MemoTextIn->lineCount() < 41);
    // What a screen reader was told adds up to what the view holds.
    QString told;
    for (const Seen &e : seen) {
        if (e.type == QAccessible::TextInserted) {
            QVERIFY(e.position <= told.size());
            told.insert(e.position, e.text);
        } else if (e.type == QAccessible::TextRemoved) {
            QCOMPARE(told.mid(e.position, e.text.size()), e.text);
            told.remove(e.position, e.text.size());
        }
    }
    QCOMPARE(told, w.MemoTextIn->toPlainText());
    QVERIFY(std::any_of(
        seen.begin(), seen.end(), [](const Seen &s) { return s.type == QAccessible::TextRemoved && s.position == 0; }));
    seen.clear();
    feed(w, "x");
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].position, int(w.MemoTextIn->store().size()) - 1);
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--print-primary") == 0) {
        QGuiApplication app(argc, argv);
        std::fputs(QGuiApplication::clipboard()->text(QClipboard::Selection).toUtf8().constData(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    TestViews t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}
#include "test_views.moc"
