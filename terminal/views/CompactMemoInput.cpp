// What a person does in the text receive view: keys, mouse, the clipboard
// and the X primary selection, the context menu and its save, input methods.
#include "views/CompactMemo.h"

#include "text/Codepage.h"
#include "views/SaveDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <algorithm>
#include <new>

namespace {

// User input becomes caret moves and edits of the byte text here. Keys, mouse, menu and input
// methods work on the span between cursor_ and anchor_, which may stand in either order, so each
// edit takes the smaller one first. Changes to the text end in edit(), and caret moves in
// setCursorPosition(), which clamps and scrolls. Selections made by mouse, by shifted keys or by
// selecting all are also offered as the primary selection. The paths that change text check
// readOnly_ themselves, so menu entries and shortcuts behave alike.
bool isWordChar(char c)
{
    const QChar q = kivo::fromCp1252(static_cast<uint8_t>(c));
    return q.isLetterOrNumber() || q == u'_';
}

} // namespace

// As the platform's text has it: received lines end in CR and the view's
// line break, which would paste as CR LF or, for one line, as a lone CR.
QString CompactMemo::copiedText() const
{
    QString t = selectedText();
    // The pairs must go first: "a\r\nb\r" becomes "a\nb\n", while replacing single CRs first would
    // turn the pair into two line breaks.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

// A selection too large for the memory left is not copied; the view goes on.
void CompactMemo::copy() const
{
    try {
        // With nothing selected, the clipboard keeps what it had.
        if (cursor_ != anchor_)
            QGuiApplication::clipboard()->setText(copiedText());
    } catch (const std::bad_alloc &) {
    }
}

// A read-only view only copies.
void CompactMemo::cut()
{
    copy();
    removeSelected();
}

void CompactMemo::paste()
{
    // Without a selection both ends are the same and the text is inserted there; with one, it is
    // replaced.
    if (!readOnly_)
        replaceRange(std::min(cursor_, anchor_), std::max(cursor_, anchor_), QGuiApplication::clipboard()->text());
}

void CompactMemo::removeSelected()
{
    if (!readOnly_ && cursor_ != anchor_)
        edit(std::min(cursor_, anchor_), std::max(cursor_, anchor_), {});
}

void CompactMemo::selectAll()
{
    select(0, store_.size());
    offerSelection();
}

// What the user selected becomes the primary selection, for a middle click
// elsewhere.
void CompactMemo::offerSelection() const
{
    QClipboard *clip = QGuiApplication::clipboard();
    try {
        // Only some platforms, such as X11, have a primary selection. An empty selection leaves
        // the present one alone.
        if (cursor_ != anchor_ && clip->supportsSelection())
            clip->setText(copiedText(), QClipboard::Selection);
    } catch (const std::bad_alloc &) {
    }
}

size_t CompactMemo::wordStart(size_t pos) const
{
    const size_t lineStart = store_.lineStart(store_.lineOf(pos));
    // Looks at the character before pos and stops at the start of the line: in "ab cd", 4 gives 3.
    // The bound is checked first, so nothing before the text is read.
    while (pos > lineStart && isWordChar(store_.at(pos - 1)))
        --pos;
    return pos;
}

size_t CompactMemo::wordEnd(size_t pos) const
{
    const size_t lineEnd = store_.lineEnd(store_.lineOf(pos));
    // Looks at the character at pos itself, so in "ab cd" 4 gives 5, and the space at 2 gives 2.
    while (pos < lineEnd && isWordChar(store_.at(pos)))
        ++pos;
    return pos;
}

void CompactMemo::keyPressEvent(QKeyEvent *e)
{
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    // Taken before any key acts, so the end of the method can tell whether the selection changed.
    const size_t selFrom = std::min(cursor_, anchor_), selTo = std::max(cursor_, anchor_);
    const int line = store_.lineOf(cursor_);
    const size_t col = cursor_ - store_.lineStart(line);
    // Keeps the column where the line is long enough: column 10 in a line of 4 characters lands at
    // its end. The column is taken from the caret at each key press, so the next move starts from
    // 4.
    auto columnIn = [&](int l) { return store_.lineStart(l) + std::min(col, store_.lineLength(l)); };
    // The standard shortcuts come before the plain keys and the typed text, so that they are not
    // taken for either.
    if (e == QKeySequence::SelectAll) {
        selectAll();
    } else if (e == QKeySequence::Copy) {
        copy();
    } else if (e == QKeySequence::Cut) {
        cut();
    } else if (e == QKeySequence::Paste) {
        paste();
    } else if (e->key() == Qt::Key_Left) {
        // The offset is unsigned, so 0 must not be counted down. Right needs no such test, since
        // setCursorPosition() clamps to the end.
        setCursorPosition(cursor_ > 0 ? cursor_ - 1 : 0, shift);
    } else if (e->key() == Qt::Key_Right) {
        setCursorPosition(cursor_ + 1, shift);
    } else if (e->key() == Qt::Key_Up) {
        // From the first line Up goes to the start of the text, as Down goes to its end from the
        // last.
        setCursorPosition(line > 0 ? columnIn(line - 1) : 0, shift);
    } else if (e->key() == Qt::Key_Down) {
        setCursorPosition(line + 1 < lineCount() ? columnIn(line + 1) : store_.size(), shift);
    } else if (e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown) {
        const int step = verticalScrollBar()->pageStep();
        const int to = std::clamp(line + (e->key() == Qt::Key_PageUp ? -step : step), 0, lineCount() - 1);
        setCursorPosition(columnIn(to), shift);
    } else if (e->key() == Qt::Key_Home) {
        setCursorPosition(e->modifiers() & Qt::ControlModifier ? 0 : store_.lineStart(line), shift);
    } else if (e->key() == Qt::Key_End) {
        setCursorPosition(e->modifiers() & Qt::ControlModifier ? store_.size() : store_.lineEnd(line), shift);
    } else if (!readOnly_ && e->key() == Qt::Key_Backspace) {
        // A selection goes as a whole; otherwise the character before the caret goes. At the start
        // of a line that is the line break, so the two lines join.
        if (selTo > selFrom)
            removeSelected();
        else if (cursor_ > 0)
            edit(cursor_ - 1, cursor_, {});
    } else if (!readOnly_ && e->key() == Qt::Key_Delete) {
        if (selTo > selFrom)
            removeSelected();
        else if (cursor_ < store_.size())
            edit(cursor_, cursor_ + 1, {});
    } else if (!readOnly_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        edit(selFrom, selTo, "\n");
    } else if (!readOnly_ && !e->text().isEmpty() && e->text()[0].isPrint()
        && !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        edit(selFrom, selTo, kivo::cp1252Bytes(e->text()));
    } else {
        // Keys without a use here, which includes typing in a read-only view, are left for the
        // parent widget.
        e->ignore();
        return;
    }
    // Typing a capital also gets here with shift held, but the edit has collapsed the selection,
    // so nothing is offered.
    if (shift && (std::min(cursor_, anchor_) != selFrom || std::max(cursor_, anchor_) != selTo))
        offerSelection(); // a selection made by keys
    ensureCursorVisible();
    viewport()->update();
}

void CompactMemo::mousePressEvent(QMouseEvent *e)
{
    const size_t at = positionAt(e->position().toPoint());
    // In a read-only view a middle click falls through to the button test below and does nothing.
    if (e->button() == Qt::MiddleButton && !readOnly_ && QGuiApplication::clipboard()->supportsSelection()) {
        // The primary selection goes in where the middle button is pressed.
        const QString primary = QGuiApplication::clipboard()->text(QClipboard::Selection);
        if (!primary.isEmpty()) {
            // Drops the old selection first, so the pasted text goes in beside it and does not
            // replace it.
            setCursorPosition(at);
            replaceRange(at, at, primary);
            viewport()->update();
        }
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    // A third click soon after a double-click, near it, takes the whole line.
    if (lastDoubleClick_.isValid() && lastDoubleClick_.elapsed() < QApplication::doubleClickInterval()
        && (e->position().toPoint() - doubleClickAt_).manhattanLength() <= QApplication::startDragDistance()) {
        // Makes a further click an ordinary one that sets the caret.
        lastDoubleClick_.invalidate();
        const int line = store_.lineOf(at);
        select(store_.lineStart(line), store_.lineEnd(line));
        offerSelection();
        return;
    }
    // With shift the anchor stays, so the click extends the selection to this place.
    setCursorPosition(at, e->modifiers() & Qt::ShiftModifier);
    if (e->modifiers() & Qt::ShiftModifier)
        offerSelection();
}

void CompactMemo::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const size_t at = positionAt(e->position().toPoint());
    size_t from = wordStart(at), to = wordEnd(at);
    // Nothing is added at the end of a line, where the next character would be the line break.
    if (from == to && to < store_.lineEnd(store_.lineOf(at)))
        ++to; // not in a word: the character itself
    select(from, to);
    offerSelection();
    // Starts the time in which mousePressEvent() takes one more click nearby for a triple click.
    lastDoubleClick_.start();
    doubleClickAt_ = e->position().toPoint();
}

void CompactMemo::mouseMoveEvent(QMouseEvent *e)
{
    if (e->buttons() & Qt::LeftButton) {
        // The anchor stays where the press put it, so the selection runs from there to the
        // pointer.
        setCursorPosition(positionAt(e->position().toPoint()), true);
        dragged_ = true;
    }
}

void CompactMemo::mouseReleaseEvent(QMouseEvent *e)
{
    // The selection is offered once, when the drag ends, as each offer copies the whole selected
    // text.
    if (e->button() == Qt::LeftButton && dragged_)
        offerSelection();
    dragged_ = false;
}

QMenu *CompactMemo::createContextMenu()
{
    auto *menu = new QMenu(this);
    // The entries are enabled by the state as the menu opens.
    const bool selected = cursor_ != anchor_;
    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    QAction *a = menu->addAction(QStringLiteral("&Ausschneiden"), this, &CompactMemo::cut);
    a->setShortcut(QKeySequence::Cut);
    a->setEnabled(!readOnly_ && selected);
    a = menu->addAction(QStringLiteral("&Kopieren"), this, &CompactMemo::copy);
    a->setShortcut(QKeySequence::Copy);
    a->setEnabled(selected);
    a = menu->addAction(QStringLiteral("&Einfügen"), this, &CompactMemo::paste);
    a->setShortcut(QKeySequence::Paste);
    a->setEnabled(!readOnly_ && clip && clip->hasText());
    a = menu->addAction(QStringLiteral("&Löschen"), this, &CompactMemo::removeSelected);
    a->setShortcut(QKeySequence::Delete);
    a->setEnabled(!readOnly_ && selected);
    menu->addSeparator();
    a = menu->addAction(QStringLiteral("Alles a&uswählen"), this, &CompactMemo::selectAll);
    a->setShortcut(QKeySequence::SelectAll);
    a->setEnabled(store_.size() > 0);
    menu->addSeparator();
    a = menu->addAction(QStringLiteral("&Speichern unter…"), this, &CompactMemo::saveAs);
    a->setObjectName(QStringLiteral("saveAs"));
    // Runs before the loop below, so the window's own items get their shortcuts shown too.
    if (extendMenu_)
        extendMenu_(menu);
    // Some platforms hide shortcuts in context menus unless each action asks for them.
    for (QAction *each : menu->actions())
        each->setShortcutVisibleInContextMenu(true);
    return menu;
}

void CompactMemo::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu *menu = createContextMenu();
    // popup() returns while the menu is still open, so the menu has to delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void CompactMemo::saveAs()
{
    const QString path = kivo::askSavePath(this, QStringLiteral("Speichern unter"));
    // Without a path nothing is written and no message appears.
    if (path.isEmpty())
        return;
    QString why;
    if (!kivo::saveText(store_, path, &why))
        QMessageBox::warning(this, QStringLiteral("Speichern unter"),
            QStringLiteral("Die Datei %1 konnte nicht geschrieben werden: %2").arg(path, why));
}

void CompactMemo::inputMethodEvent(QInputMethodEvent *e)
{
    // Only committed text goes in, over the selection if there is one; text still being composed
    // is not shown.
    if (!readOnly_ && !e->commitString().isEmpty()) {
        const size_t from = std::min(cursor_, anchor_), to = std::max(cursor_, anchor_);
        edit(from, to, kivo::cp1252Bytes(e->commitString()));
        ensureCursorVisible();
        viewport()->update();
    }
    e->accept();
}

QVariant CompactMemo::inputMethodQuery(Qt::InputMethodQuery q) const
{
    // The input method sees the caret's line as the surrounding text, so the positions below count
    // from that line's start.
    const int line = store_.lineOf(cursor_);
    const size_t start = store_.lineStart(line);
    switch (q) {
    case Qt::ImEnabled:
        return !readOnly_;
    case Qt::ImCursorRectangle:
        // characterRect() answers in viewport coordinates, while the query is about the widget,
        // hence the added viewport position.
        return QRect(characterRect(cursor_).topLeft() + viewport()->pos(), QSize(1, rowHeight_));
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return static_cast<int>(cursor_ - start);
    case Qt::ImAnchorPosition:
        // An anchor in another line is moved to the nearer end of this one. For a line from 100 to
        // 120 with the caret at 105 and the anchor at 90, the caret is 5 and the anchor 0.
        return static_cast<int>(std::clamp(anchor_, start, store_.lineEnd(line)) - start);
    case Qt::ImSurroundingText:
        return textRange(start, store_.lineEnd(line));
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(q);
    }
}

void CompactMemo::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    // paintEvent() draws the caret only while the view has the focus, so gaining or losing it
    // needs a repaint.
    viewport()->update();
}

void CompactMemo::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}
