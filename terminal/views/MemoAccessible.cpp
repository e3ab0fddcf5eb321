/*
 * Connects the two memo widgets with Qt's accessibility layer, in both directions. For questions,
 * Qt calls the installed factory, which wraps a widget in an interface object; that object keeps
 * no text of its own and reads the widget afresh on each call. For news, the tell functions read
 * the text view after it has changed and send Qt an event with the position and the characters
 * concerned. Offsets are size_t in the views and int in Qt, so they are clamped on the way
 * through.
 */
#include "views/MemoAccessible.h"

#include "text/Codepage.h"
#include "views/CompactMemo.h"
#include "views/DecimalMemo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>
#include <climits>
#include <new>

namespace kivo {
namespace {

// Qt's accessibility calls count in int. A larger position stops at INT_MAX instead of wrapping to
// a negative one, which Qt could take for "none".
int clampInt(size_t v)
{
    return static_cast<int>(std::min(v, size_t(INT_MAX)));
}

// What both views are to a screen reader: a multi-line text, editable
// unless the view is read-only, whose value is its whole text.
template <typename View> class ViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ViewAccessible(View *v) : QAccessibleWidget(v, QAccessible::EditableText) { }

    View *memo() const { return static_cast<View *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast matters because the result is a void pointer: with several base classes the
        // text interface lies at another address than the object, and Qt casts the pointer
        // straight back to that interface.
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !memo()->isReadOnly();
        s.readOnly = memo()->isReadOnly();
        s.multiLine = true;
        return s;
    }
    using QAccessibleTextInterface::text;
    // A read there is no memory for gives nothing rather than ending the program.
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Value)
            return QAccessibleWidget::text(t);
        try {
            return memo()->toPlainText();
        } catch (const std::bad_alloc &) {
            return {};
        }
    }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return {};
    }
};

// The text view: an editable text with its lines, caret and selection.
// Offsets are characters, one per byte of the view.
class MemoAccessible : public ViewAccessible<CompactMemo>, public QAccessibleEditableTextInterface {
public:
    using ViewAccessible::text;
    using ViewAccessible::ViewAccessible;

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return ViewAccessible::interface_cast(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = ViewAccessible::state();
        s.selectableText = true;
        return s;
    }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index != 0)
            return;
        const size_t a = memo()->anchorPosition(), c = memo()->cursorPosition();
        if (a != c) {
            *start = clampInt(std::min(a, c));
            *end = clampInt(std::max(a, c));
        }
    }
    int selectionCount() const override { return memo()->anchorPosition() != memo()->cursorPosition() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            memo()->setCursorPosition(memo()->cursorPosition());
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            memo()->select(size_t(std::max(0, start)), size_t(std::max(0, end)));
    }
    int cursorPosition() const override { return clampInt(memo()->cursorPosition()); }
    void setCursorPosition(int position) override { memo()->setCursorPosition(size_t(std::max(0, position))); }
    QString text(int start, int end) const override
    {
        // A negative end, or one past the text, means up to the end of the text.
        if (end < 0 || end > characterCount())
            end = characterCount();
        try {
            return memo()->textRange(size_t(std::max(0, start)), size_t(std::max(0, end)));
        } catch (const std::bad_alloc &) {
            return {};
        }
    }
    int characterCount() const override { return clampInt(memo()->store().size()); }
    QRect characterRect(int offset) const override
    {
        const QRect r = memo()->characterRect(size_t(std::max(0, offset)));
        return QRect(memo()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint p = memo()->viewport()->mapFromGlobal(point);
        // The point comes in screen coordinates. Outside the viewport there is no character under
        // it, which Qt expects as -1.
        if (!memo()->viewport()->rect().contains(p))
            return -1;
        return clampInt(memo()->positionAt(p));
    }
    void scrollToSubstring(int start, int) override { memo()->scrollToPosition(size_t(std::max(0, start))); }
    // Lines are the view's lines (between line breaks), found without
    // copying the whole text; other units as Qt works them out.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        if (type != QAccessible::LineBoundary)
            return QAccessibleTextInterface::textAtOffset(offset, type, start, end);
        return lineAt(offset, start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        if (type != QAccessible::LineBoundary)
            return QAccessibleTextInterface::textBeforeOffset(offset, type, start, end);
        const LineStore &s = memo()->store();
        const int line = s.lineOf(size_t(std::clamp(offset, 0, characterCount())));
        // The first line has none before it: -1 for both ends and an empty text say so. Otherwise
        // the start of the previous line is handed to lineAt(), which gives that line whole, with
        // its line break.
        if (line == 0) {
            *start = *end = -1;
            return {};
        }
        return lineAt(clampInt(s.lineStart(line - 1)), start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        if (type != QAccessible::LineBoundary)
            return QAccessibleTextInterface::textAfterOffset(offset, type, start, end);
        const LineStore &s = memo()->store();
        const int line = s.lineOf(size_t(std::clamp(offset, 0, characterCount())));
        // On the last line nothing follows, answered in the same way as before the first.
        if (line + 1 >= s.lineCount()) {
            *start = *end = -1;
            return {};
        }
        return lineAt(clampInt(s.lineStart(line + 1)), start, end);
    }

    // Deleting is replacing with nothing, and inserting is replacing an empty range, so the
    // read-only check and the clamping in replaceText() hold for all three.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString &text) override
    {
        if (memo()->isReadOnly())
            return;
        const size_t n = memo()->store().size();
        // Both ends are brought into 0..n first and then put in order: in a text of 10 characters,
        // start 12 and end 4 become the range 4..10.
        const size_t a = std::min(size_t(std::max(0, start)), n), b = std::min(size_t(std::max(0, end)), n);
        memo()->replaceRange(std::min(a, b), std::max(a, b), text);
    }

private:
    // Line of offset with its line break, as Qt's own text views give it.
    QString lineAt(int offset, int *start, int *end) const
    {
        const LineStore &s = memo()->store();
        const int line = s.lineOf(size_t(std::clamp(offset, 0, characterCount())));
        const size_t from = s.lineStart(line);
        // The line reaches to the start of the next one, which takes in its line break; the last
        // line ends with the text. In "ab\ncd", offset 1 gives 0..3 and offset 4 gives 3..5.
        const size_t to = line + 1 < s.lineCount() ? s.lineStart(line + 1) : s.size();
        *start = clampInt(from);
        *end = clampInt(to);
        return memo()->textRange(from, to);
    }
};

// The decimal view: a read-only text without caret or selection. A read
// formats only the lines it asks for; where they start is counted once
// after each change, line by line, with no copy of the whole text.
class DecimalAccessible : public ViewAccessible<DecimalMemo> {
public:
    using ViewAccessible::text;
    using ViewAccessible::ViewAccessible;

    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    // Only the part asked for is formatted.
    QString text(int start, int end) const override
    {
        const int count = characterCount();
        if (end < 0 || end > count)
            end = count;
        // end is at least 0 by now, as std::clamp needs its lower bound not above its upper one. A
        // start past end becomes end and gives an empty text.
        start = std::clamp(start, 0, end);
        try {
            return memo()->textRange(size_t(start), size_t(end));
        } catch (const std::bad_alloc &) {
            return {};
        }
    }
    // The first call after a change walks all lines to count them; later calls take the kept size.
    int characterCount() const override { return clampInt(memo()->textSize()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override { }
};

// Qt asks with the name of the object's class and then with those of its base classes, so the name
// that matches also vouches for the static_cast. A null result leaves the object to Qt's other
// factories. The new interface belongs to Qt, which keeps it for the object and deletes it.
QAccessibleInterface *viewAccessible(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("CompactMemo"))
        return new MemoAccessible(static_cast<CompactMemo *>(object));
    if (className == QLatin1String("DecimalMemo"))
        return new DecimalAccessible(static_cast<DecimalMemo *>(object));
    return nullptr;
}

} // namespace

void installMemoAccessibility()
{
    // The static runs its initialiser on the first call only, so each view's constructor may call
    // this without adding the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(viewAccessible);
        return true;
    }();
    (void)installed;
}

bool screenReaderListens()
{
    return QAccessible::isActive();
}

void tellReplaced(CompactMemo *m, size_t at, const std::string &removed, const std::string &inserted)
{
    // What both share at their start and at their end is no change: typing
    // one character before the rest of a line tells that one character.
    size_t head = 0;
    while (head < removed.size() && head < inserted.size() && removed[head] == inserted[head])
        ++head;
    // The tail may only use what the head left over, or the two would count the same characters
    // twice. For "aa" becoming "aaa" the head is 2 and the tail 0, so one "a" is told as inserted
    // at at + 2. For "abc" becoming "axc" both are 1, and "b" is told as replaced by "x" at at +
    // 1.
    size_t tail = 0;
    while (tail < removed.size() - head && tail < inserted.size() - head
        && removed[removed.size() - 1 - tail] == inserted[inserted.size() - 1 - tail])
        ++tail;
    const QString gone = decodeCp1252(removed.data() + head, removed.size() - head - tail);
    const QString came = decodeCp1252(inserted.data() + head, inserted.size() - head - tail);
    const int pos = clampInt(at + head);
    if (gone.isEmpty() && came.isEmpty())
        return;
    if (gone.isEmpty()) {
        QAccessibleTextInsertEvent ev(m, pos, came);
        QAccessible::updateAccessibility(&ev);
    } else if (came.isEmpty()) {
        QAccessibleTextRemoveEvent ev(m, pos, gone);
        QAccessible::updateAccessibility(&ev);
    } else {
        QAccessibleTextUpdateEvent ev(m, pos, gone, came);
        QAccessible::updateAccessibility(&ev);
    }
}

void tellChange(CompactMemo *m, size_t at, const std::string &before)
{
    const LineStore &s = m->store();
    // Compares with everything the store now holds from `at` to its end, so `before` has to reach
    // to the end of the old text as well; a shorter one would make the unchanged rest look
    // inserted. To be called after the change.
    tellReplaced(m, at, before, s.slice(at, s.size()));
}

void tellRemoved(CompactMemo *m, size_t at, const std::string &removed)
{
    QAccessibleTextRemoveEvent ev(m, clampInt(at), decodeCp1252(removed.data(), removed.size()));
    QAccessible::updateAccessibility(&ev);
}

void tellCaret(CompactMemo *m, bool selectionChanged)
{
    const size_t cursor = m->cursorPosition(), anchor = m->anchorPosition();
    // With the caret and the anchor in one place, start and end are equal, which tells that
    // nothing is selected any more. The caret event below follows in either case.
    if (selectionChanged) {
        QAccessibleTextSelectionEvent sel(m, clampInt(std::min(cursor, anchor)), clampInt(std::max(cursor, anchor)));
        sel.setCursorPosition(clampInt(cursor));
        QAccessible::updateAccessibility(&sel);
    }
    QAccessibleTextCursorEvent ev(m, clampInt(cursor));
    QAccessible::updateAccessibility(&ev);
}

} // namespace kivo
