/*
 * Shows and edits a long text held as single bytes in store_, so a byte offset is also a character
 * position. A change goes to the store first, then changed() drops the cached rows from the first
 * touched line on, layOut() fills them again and the scroll bars get new ranges. rowsBefore_
 * holds, for wrapped text, how many display rows lie above a line; painting, hit testing and
 * scrolling search it. cursor_ and anchor_ bound the selection and are equal when there is none.
 * While a screen reader listens, the old text is copied before a change and compared afterwards.
 */
#include "CompactMemo.h"

#include "Codepage.h"
#include "KIVOCOMdec.h"
#include "ReceiveRules.h"
#include "SaveDialog.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>
#include <algorithm>
#include <cerrno>
#include <new>

namespace {

constexpr int kMargin = 3;

using kivo::decodeCp1252;

// The font the framed names of control codes are drawn in.
QFont nameFont(const QFont &f)
{
    // A font sized in points reports no positive pixel size, hence the two branches. 16 pixels
    // become 12; 8 would become 6 but are held at 7 to stay readable.
    QFont n = f;
    n.setKerning(false);
    n.setBold(false);
    if (f.pixelSize() > 0)
        n.setPixelSize(std::max(7, f.pixelSize() * 3 / 4));
    else
        n.setPointSizeF(std::max(5.0, f.pointSizeF() * 3 / 4));
    return n;
}

// Judged on the decoded character, so letters above 127, such as umlauts, belong to words too.
bool isWordChar(char c)
{
    const QChar q = kivo::fromCp1252(static_cast<uint8_t>(c));
    return q.isLetterOrNumber() || q == u'_';
}

// Qt counts accessible offsets in int; a larger position stays at INT_MAX instead of turning
// negative.
int clampInt(size_t v)
{
    return static_cast<int>(std::min(v, size_t(INT_MAX)));
}

// What a screen reader sees of the view: an editable text with its lines,
// caret and selection, told of every change.
class MemoAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
public:
    explicit MemoAccessible(CompactMemo *m) : QAccessibleWidget(m, QAccessible::EditableText) { }

    CompactMemo *memo() const { return static_cast<CompactMemo *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The result is a void pointer, so it must first be cast to the very base asked for: with
        // several bases their addresses inside the object differ.
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !memo()->isReadOnly();
        s.readOnly = memo()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return memo()->toPlainText();
        return QAccessibleWidget::text(t);
    }

    // Text interface; offsets are characters, one per byte of the view.
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        // There is a single selection, index 0; any other index reports the empty range 0 to 0.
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
        // Setting the caret to where it already is pulls the anchor along, which ends the
        // selection without moving anything.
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
        // A negative or too large end means the end of the text. A start behind the end gives an
        // empty string, as textRange limits both.
        if (end < 0 || end > characterCount())
            end = characterCount();
        return memo()->textRange(size_t(std::max(0, start)), size_t(std::max(0, end)));
    }
    int characterCount() const override { return clampInt(memo()->store().size()); }
    QRect characterRect(int offset) const override
    {
        // The view answers in viewport coordinates, while accessibility works in screen
        // coordinates.
        const QRect r = memo()->characterRect(size_t(std::max(0, offset)));
        return QRect(memo()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint p = memo()->viewport()->mapFromGlobal(point);
        // positionAt would give the nearest character even for a point outside, so such points are
        // turned away first.
        if (!memo()->viewport()->rect().contains(p))
            return -1;
        return clampInt(memo()->positionAt(p));
    }
    void scrollToSubstring(int start, int) override { memo()->scrollToPosition(size_t(std::max(0, start))); }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return {};
    }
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
        const kivo::LineStore &s = memo()->store();
        const int line = s.lineOf(size_t(std::clamp(offset, 0, characterCount())));
        // The first line has nothing before it, which is told by -1 for both offsets and an empty
        // string.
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
        const kivo::LineStore &s = memo()->store();
        const int line = s.lineOf(size_t(std::clamp(offset, 0, characterCount())));
        if (line + 1 >= s.lineCount()) {
            *start = *end = -1;
            return {};
        }
        return lineAt(clampInt(s.lineStart(line + 1)), start, end);
    }

    // Editable text interface.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    // Inserting and deleting come through here as well, so this one read-only check covers all
    // three. Offsets are limited to the text and put in order before the view gets them.
    void replaceText(int start, int end, const QString &text) override
    {
        if (memo()->isReadOnly())
            return;
        const size_t n = memo()->store().size();
        const size_t a = std::min(size_t(std::max(0, start)), n), b = std::min(size_t(std::max(0, end)), n);
        memo()->replaceRange(std::min(a, b), std::max(a, b), text);
    }

private:
    // Line of offset with its line break, as Qt's own text views give it.
    QString lineAt(int offset, int *start, int *end) const
    {
        const kivo::LineStore &s = memo()->store();
        const int line = s.lineOf(size_t(std::clamp(offset, 0, characterCount())));
        const size_t from = s.lineStart(line);
        // The last line has no following start, so it runs to the end of the text. In "ab\ncd",
        // offset 1 gives 0 to 3 and offset 4 gives 3 to 5.
        const size_t to = line + 1 < s.lineCount() ? s.lineStart(line + 1) : s.size();
        *start = clampInt(from);
        *end = clampInt(to);
        return memo()->textRange(from, to);
    }
};

// Null for another class lets Qt go on to its other factories. The type and class name are checked
// before the cast, which relies on both.
QAccessibleInterface *memoAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("CompactMemo") && object && object->isWidgetType())
        return new MemoAccessible(static_cast<CompactMemo *>(object));
    return nullptr;
}

// Tells a screen reader how the text from `at` on changed: `before` was
// there, the view holds something else now.
void tellChange(CompactMemo *m, size_t at, const std::string &before)
{
    const kivo::LineStore &s = m->store();
    const size_t nowLen = s.size() - at;
    size_t same = 0;
    // Skipping the common beginning turns appended text into a plain insertion: with "abc" before
    // and "abcd" now, same is 3 and just "d" is told, at offset at + 3. The end is not matched, so
    // a change in the middle is told as the whole rest being replaced.
    while (same < before.size() && same < nowLen && before[same] == s.at(at + same))
        ++same;
    const size_t pos = at + same;
    const QString removed = decodeCp1252(before.data() + same, before.size() - same);
    const QString inserted = m->textRange(pos, s.size());
    if (removed.isEmpty() && inserted.isEmpty())
        return;
    if (removed.isEmpty()) {
        QAccessibleTextInsertEvent ev(m, clampInt(pos), inserted);
        QAccessible::updateAccessibility(&ev);
    } else if (inserted.isEmpty()) {
        QAccessibleTextRemoveEvent ev(m, clampInt(pos), removed);
        QAccessible::updateAccessibility(&ev);
    } else {
        QAccessibleTextUpdateEvent ev(m, clampInt(pos), removed, inserted);
        QAccessible::updateAccessibility(&ev);
    }
}

} // namespace

CompactMemo::CompactMemo(QWidget *parent) : QAbstractScrollArea(parent)
{
    // A static initializer runs once, so the factory is installed once however many views are
    // made.
    static const bool factory = [] {
        QAccessible::installFactory(memoAccessible);
        return true;
    }();
    (void)factory;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // Fills the width tables and rowHeight_, by which layout and hit tests divide.
    measure();
}

// Changes are worked out for screen readers only while one listens.
bool CompactMemo::tellsScreenReaders()
{
    return QAccessible::isActive();
}

QString CompactMemo::line(int i) const
{
    const std::string s = store_.line(i);
    return decodeCp1252(s.data(), s.size());
}

QString CompactMemo::textRange(size_t from, size_t to) const
{
    // to is limited first and from then to it, so a reversed range or one past the end gives an
    // empty string instead of a wrapped length.
    to = std::min(to, store_.size());
    from = std::min(from, to);
    return decodeCp1252(store_.data() + from, to - from);
}

void CompactMemo::replaceLine(int i, const QString &text)
{
    if (!store_.has(i))
        return;
    // The range ends before the line break, which therefore stays. As with any edit(), the caret
    // lands behind the new text and a selection is dropped.
    edit(store_.lineStart(i), store_.lineEnd(i), std::string(kivo::beforeZero(kivo::cp1252Bytes(text))));
}

void CompactMemo::appendLine()
{
    edit(store_.size(), store_.size(), "\n");
}

void CompactMemo::receive(int &current, const uint8_t *p, size_t n)
{
    if (n == 0)
        return;
    // applyText takes current by reference and can move it on, so the first line it may touch is
    // noted beforehand. When current names no line, the last one is taken.
    const int first = store_.has(current) ? current : store_.lineCount() - 1;
    const size_t from = store_.lineStart(first);
    const bool tell = tellsScreenReaders();
    std::string before;
    if (tell)
        before = store_.slice(from, store_.size()); // the tail the rules can touch: usually one short line
    QScrollBar *bar = verticalScrollBar();
    // Asked before the text goes in, because the new rows raise the maximum. A view at its end
    // keeps following; one the user scrolled back stays where it is.
    const bool follow = bar->value() >= bar->maximum();
    kivo::applyText(store_, current, p, n);
    // The store can come back shorter than before, so both positions are brought inside it.
    // Otherwise received text leaves caret and selection where they were.
    cursor_ = std::min(cursor_, store_.size());
    anchor_ = std::min(anchor_, store_.size());
    // Sets the new scroll range, so it must run before the jump to the maximum below.
    changed(first);
    if (follow)
        bar->setValue(bar->maximum());
    if (tell)
        tellChange(this, from, before);
}

void CompactMemo::dropFrontLines(int n)
{
    // At least one line is left, which also keeps n a valid index into rowsBefore_ further down.
    n = std::min(n, lineCount() - 1);
    if (n <= 0)
        return;
    const bool tell = tellsScreenReaders();
    const size_t bytes = store_.lineStart(n);
    const std::string removed = tell ? store_.slice(0, bytes) : std::string();
    int rows = n;
    const bool laidOut = wrap_ && isVisible();
    if (laidOut) {
        // Brings the row cache up to date so that an entry for line n exists. That entry is the
        // number of rows the dropped lines take: with lines of 2, 1 and 3 rows the cache is 0, 2,
        // 3, and dropping two lines removes 3 rows.
        layOut();
        rows = rowsBefore_[static_cast<size_t>(n)];
    }
    QScrollBar *bar = verticalScrollBar();
    const bool follow = bar->value() >= bar->maximum();
    // Taking off the dropped rows keeps the same text under the reader's eyes. It is worked out
    // before changed() runs, as a smaller range can itself push the bar's value down.
    const int value = std::max(0, bar->value() - rows);
    const size_t oldCursor = cursor_;
    store_.dropFront(n);
    // Positions behind the dropped bytes move forward with their text; those inside them go to the
    // start.
    cursor_ = cursor_ > bytes ? cursor_ - bytes : 0;
    anchor_ = anchor_ > bytes ? anchor_ - bytes : 0;
    if (laidOut) {
        // The remaining lines break as before, so their entries are shifted rather than worked out
        // again: 0, 2, 3 without its first two lines becomes 3, and less 3 rows it is 0.
        rowsBefore_.erase(rowsBefore_.begin(), rowsBefore_.begin() + n);
        for (int &r : rowsBefore_)
            r -= rows;
    } else {
        rowsBefore_.clear();
    }
    // Passing the line count says that no line has changed its text: the cache stays and just the
    // scroll ranges and the picture are renewed.
    changed(lineCount());
    bar->setValue(follow ? bar->maximum() : value);
    if (tell) {
        QAccessibleTextRemoveEvent ev(this, 0, decodeCp1252(removed.data(), removed.size()));
        QAccessible::updateAccessibility(&ev);
        if (cursor_ != oldCursor)
            cursorMoved();
    }
}

void CompactMemo::setPlainText(const QString &text)
{
    const bool tell = tellsScreenReaders();
    const std::string before = tell ? store_.slice(0, store_.size()) : std::string();
    store_.setAll(kivo::cp1252Bytes(text));
    // changed() can only raise widest_, so it starts again from zero for a new text.
    widest_ = 0;
    cursor_ = anchor_ = 0;
    rowsBefore_.clear();
    // clear() alone would keep the memory of a long text's row table.
    rowsBefore_.shrink_to_fit();
    changed(0);
    if (tell)
        tellChange(this, 0, before);
}

QString CompactMemo::toPlainText() const
{
    return decodeCp1252(store_.data(), store_.size());
}

// Replaces from..to in the store, puts the caret behind the new bytes and drops the selection. It
// does not look at readOnly_: callers acting for the user check that first, while replaceLine and
// appendLine work in a read-only view too.
void CompactMemo::edit(size_t from, size_t to, const std::string &bytes)
{
    const bool tell = tellsScreenReaders();
    // Looked up before the store changes. Lines ahead of this one keep their text and cached rows,
    // even when the edit joins or splits the lines behind.
    const int first = store_.lineOf(from);
    const size_t at = store_.lineStart(first);
    const std::string before = tell ? store_.slice(at, store_.size()) : std::string();
    store_.edit(from, to, bytes);
    cursor_ = anchor_ = from + bytes.size();
    changed(first);
    if (tell) {
        tellChange(this, at, before);
        cursorMoved();
    }
}

void CompactMemo::replaceRange(size_t from, size_t to, const QString &text)
{
    QString t = text;
    // A line break is a single "\n" in the view, so pasted "a\r\nb" goes in as three bytes,
    // without a stray CR.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    edit(from, to, kivo::cp1252Bytes(t));
    ensureCursorVisible();
}

void CompactMemo::setLineWrap(bool on)
{
    wrap_ = on;
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : horizontalScrollBarPolicy());
    rowsBefore_.clear();
    changed(0);
}

void CompactMemo::measure()
{
    QFont f = font();
    f.setKerning(false); // per-character widths then add up to what is drawn
    const QFontMetricsF fm(f);
    const QFontMetricsF names(nameFont(f));
    // One width per byte value, so layout, painting and hit tests add up table entries instead of
    // asking the font, and agree with each other.
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<uint8_t>(b);
        if (b == 13)
            widths_[c] = 0;
        else if (const char *name = kivo::controlName(c))
            widths_[c] = qCeil(names.horizontalAdvance(QLatin1String(name))) + 6;
        else
            widths_[c] = fm.horizontalAdvance(kivo::fromCp1252(c));
    }
    // Layout's copy of the same widths in 1/256 pixel: 7.3 pixels are 1868.8 and become 1869.
    for (size_t c = 0; c < widths_.size(); ++c)
        fixed_[c] = static_cast<uint32_t>(qCeil(widths_[c] * 256));
    // At least 1, because rows are found by dividing by it.
    rowHeight_ = std::max(1, qCeil(fm.lineSpacing()));
    ascent_ = qRound(fm.ascent());
    // Every cached row count rests on the old widths. Callers follow up with changed() to lay the
    // text out again.
    rowsBefore_.clear();
}

// Rows break on widths in 1/256 pixel, each rounded up: integer sums are
// quick, and a row never holds more than its width, as drawn. A row ends
// after the last blank that fits, as a text view wraps; blanks at its end
// hang past the edge. Only a word longer than a row is broken anywhere.
template <typename OnBreak> void CompactMemo::breakRows(int i, OnBreak onBreak) const
{
    // onBreak gets the offset within the line where each further row starts; the first row, at 0,
    // is not told. With room for five equal characters, "ab cdef gh" breaks at 3, when "e" no
    // longer fits and "cd" moves down, and at 8, giving "ab ", "cdef " and "gh".
    const uint32_t avail = availFixed();
    const char *p = store_.data();
    const size_t s = store_.lineStart(i), e = store_.lineEnd(i);
    uint32_t x = 0; // the row so far
    uint32_t word = 0; // of that, what follows its last blank
    size_t afterBlank = 0; // where the row's last blank ends; 0: none yet
    for (size_t k = s; k < e; ++k) {
        const uint32_t w = fixed_[static_cast<uint8_t>(p[k])];
        // A blank never starts a new row, so x may grow past avail here; the next other character
        // then causes the break.
        if (p[k] == ' ') {
            x += w;
            word = 0;
            afterBlank = k + 1 - s;
            continue;
        }
        // The test for x > 0 keeps a character wider than the view from leaving an empty row above
        // itself.
        if (x + w > avail && x > 0) {
            if (afterBlank > 0 && word > 0) {
                onBreak(afterBlank); // the word goes down whole
                x = word;
            }
            // Also reached by a word's first character: word is still 0, so the step above is
            // skipped and the break at k falls right behind the blank.
            if (x + w > avail && x > 0) { // too long for any row
                onBreak(k - s);
                x = 0;
                word = 0;
            }
            afterBlank = 0;
        }
        x += w;
        word += w;
    }
}

std::vector<size_t> CompactMemo::rowBreaks(int i) const
{
    // The leading 0 means there is at least one row, even for an empty line. Callers count on that
    // and on the rising order when they search with upper_bound.
    std::vector<size_t> breaks { 0 };
    if (wrap_)
        breakRows(i, [&](size_t at) { breaks.push_back(at); });
    return breaks;
}

int CompactMemo::rowsOf(int i) const
{
    // Counts with the same breakRows as rowBreaks but builds no list, since layOut asks this for
    // every new line.
    int rows = 1;
    if (wrap_)
        breakRows(i, [&](size_t) { ++rows; });
    return rows;
}

uint32_t CompactMemo::availFixed() const
{
    // At least one pixel, so a very narrow view still gives a positive width. A viewport of 306
    // pixels leaves 300, which is 76800 units.
    return static_cast<uint32_t>(std::max(1, viewport()->width() - 2 * kMargin)) * 256U;
}

// The display row of character pos, counted from the top of the text.
int CompactMemo::rowOf(size_t pos) const
{
    const int line = store_.lineOf(pos);
    if (!wrap_)
        return line;
    const std::vector<size_t> breaks = rowBreaks(line);
    const size_t col = pos - store_.lineStart(line);
    // The last break not behind col is the row. With breaks 0, 3, 8, column 5 is in row 1, and
    // column 3 belongs to row 1 too, not to the end of row 0.
    const int sub = static_cast<int>(std::upper_bound(breaks.begin(), breaks.end(), col) - breaks.begin()) - 1;
    // A line missing from the cache is counted as if each line above took one row, so
    // scrollToPosition calls layOut() first.
    return (static_cast<size_t>(line) < rowsBefore_.size() ? rowsBefore_[static_cast<size_t>(line)] : line) + sub;
}

void CompactMemo::layOut()
{
    if (!wrap_) {
        totalRows_ = lineCount();
        return;
    }
    // Rows are worked out once per line; only new or changed lines cost.
    int rows = rowsBefore_.empty() ? 0 : rowsBefore_.back() + rowsOf(static_cast<int>(rowsBefore_.size()) - 1);
    // Goes on where the cache ends. An entry holds what lies above its line, so the last cached
    // line's own rows were added just before. Lines of 2, 1 and 3 rows give the entries 0, 2, 3
    // and a total of 6.
    for (int i = static_cast<int>(rowsBefore_.size()); i < lineCount(); ++i) {
        rowsBefore_.push_back(rows);
        rows += rowsOf(i);
    }
    totalRows_ = rows;
}

// firstLine is the first line whose text may differ; everything from there on is laid out again.
// The line count stands for no changed line and just renews the ranges.
void CompactMemo::changed(int firstLine)
{
    // The widest line is counted in characters, and removing text does not lower it.
    if (!wrap_)
        for (int i = std::max(0, firstLine); i < lineCount(); ++i)
            widest_ = std::max(widest_, static_cast<int>(store_.lineLength(i)));
    if (rowsBefore_.size() > static_cast<size_t>(std::max(0, firstLine)))
        rowsBefore_.resize(static_cast<size_t>(std::max(0, firstLine)));
    // Stale rows are already dropped and widest_ is raised by now, so showEvent can finish the
    // work later without knowing what changed.
    if (!isVisible())
        return; // laid out when shown
    layOut();
    // Counts whole rows. A height of 203 with rows of 20 shows (203 - 3) / 20 = 10; for 25 rows in
    // all the bar then runs from 0 to 15.
    const int visibleRows = std::max(1, (viewport()->height() - kMargin) / rowHeight_);
    verticalScrollBar()->setRange(0, std::max(0, totalRows_ - visibleRows));
    verticalScrollBar()->setPageStep(visibleRows);
    verticalScrollBar()->setSingleStep(1);
    const int avgWidth = std::max(1, qCeil(widths_['0']));
    // An estimate from the width of "0" rather than the measured line: 100 characters at 8 pixels
    // in a viewport of 306 give a range of 800 - 306 + 6 = 500.
    horizontalScrollBar()->setRange(0, wrap_ ? 0 : std::max(0, widest_ * avgWidth - viewport()->width() + 2 * kMargin));
    viewport()->update();
}

void CompactMemo::resizeEvent(QResizeEvent *)
{
    // Wrapped rows depend on the width, so the whole cache goes. Without wrapping, just the scroll
    // ranges need renewing.
    if (wrap_)
        rowsBefore_.clear();
    changed(lineCount());
}

void CompactMemo::showEvent(QShowEvent *e)
{
    QAbstractScrollArea::showEvent(e);
    // Does the layout that changed() put off while the view was hidden.
    changed(lineCount());
}

void CompactMemo::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange) {
        // Clears the row cache as well, so the changed() that follows lays out every wrapped line
        // even though it names none as altered.
        measure();
        changed(lineCount());
    }
    QAbstractScrollArea::changeEvent(e);
}

void CompactMemo::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    QFont f = font();
    f.setKerning(false);
    const QFont small = nameFont(f);
    p.setFont(f);
    const int first = verticalScrollBar()->value();
    const int x0 = kMargin - horizontalScrollBar()->value();
    const size_t selFrom = std::min(cursor_, anchor_), selTo = std::max(cursor_, anchor_);
    int line = 0, row = 0;
    if (wrap_ && !rowsBefore_.empty()) {
        line = static_cast<int>(std::upper_bound(rowsBefore_.begin(), rowsBefore_.end(), first) - rowsBefore_.begin())
            - 1;
        row = first - rowsBefore_[static_cast<size_t>(std::max(0, line))];
        line = std::max(0, line);
    } else if (!wrap_) {
        line = first;
    }
    const QColor text = palette().text().color();
    const QColor selectedText = palette().highlightedText().color();
    QColor frame = text;
    frame.setAlphaF(0.6F);
    int y = kMargin;
    // Just the topmost line can start in the middle; row goes back to 0 for those after it.
    for (; line < lineCount() && y < viewport()->height(); ++line, row = 0) {
        const size_t s = store_.lineStart(line), e = store_.lineEnd(line);
        const std::vector<size_t> breaks = rowBreaks(line);
        for (size_t r = static_cast<size_t>(row); r < breaks.size() && y < viewport()->height(); ++r, y += rowHeight_) {
            const size_t a = s + breaks[r], b = r + 1 < breaks.size() ? s + breaks[r + 1] : e;
            qreal x = x0, runX = x0;
            bool runSelected = false;
            QString run;
            run.reserve(static_cast<qsizetype>(b - a));
            // Draws the characters gathered so far in one go. A run ends at a framed name, a
            // change of selection or the end of the row, so it has one colour and one starting
            // point.
            auto flush = [&] {
                if (!run.isEmpty()) {
                    p.setPen(runSelected ? selectedText : text);
                    p.setFont(f);
                    p.drawText(QPointF(runX, y + ascent_), run);
                    run.clear();
                }
            };
            // Goes one step past the last character, with no width and no byte, so that a caret at
            // the end can be drawn.
            for (size_t k = a; k <= b; ++k) {
                const auto c = k < b ? static_cast<uint8_t>(store_.at(k)) : uint8_t(0);
                const qreal w = k < b ? widths_[c] : 0;
                const bool selected = k < b && k >= selFrom && k < selTo;
                // At least one pixel, so a selected CR, which has no width, still shows. The fill
                // comes before the run is flushed, which puts the letters on top of it.
                if (selected)
                    p.fillRect(QRectF(x, y, std::max<qreal>(w, 1), rowHeight_), palette().highlight());
                // In wrapped text the end of one row is the same position as the start of the
                // next. The caret is drawn at the end only in a line's last row, so it never
                // appears twice.
                if (k == cursor_ && hasFocus() && (k < b || r + 1 == breaks.size()))
                    p.fillRect(QRectF(x, y, 1, rowHeight_), text);
                if (k < b) {
                    if (const char *name = kivo::controlName(c)) {
                        // Drawn by the view itself: no font has to cover it.
                        flush();
                        const QRectF box(x + 1, y + 2, w - 2, rowHeight_ - 4);
                        p.setPen(selected ? selectedText : frame);
                        p.drawRect(box);
                        p.setFont(small);
                        p.setPen(selected ? selectedText : text);
                        p.drawText(box, Qt::AlignCenter, QLatin1String(name));
                        runX = x + w;
                    } else if (c != 13) {
                        // CR takes no part in a run. Other characters join it as long as they
                        // share its selection state.
                        if (!run.isEmpty() && selected != runSelected)
                            flush();
                        if (run.isEmpty()) {
                            runX = x;
                            runSelected = selected;
                        }
                        run.append(kivo::fromCp1252(c));
                    }
                }
                x += w;
            }
            flush();
        }
    }
}

size_t CompactMemo::positionAt(const QPoint &pt) const
{
    // A point above the text counts as being in the first visible row.
    const int row = verticalScrollBar()->value() + std::max(0, (pt.y() - kMargin) / rowHeight_);
    int line = row, sub = 0;
    if (wrap_ && !rowsBefore_.empty()) {
        line
            = static_cast<int>(std::upper_bound(rowsBefore_.begin(), rowsBefore_.end(), row) - rowsBefore_.begin()) - 1;
        line = std::max(0, line);
        sub = row - rowsBefore_[static_cast<size_t>(line)];
    }
    if (line >= lineCount())
        return store_.size();
    const size_t s = store_.lineStart(line), e = store_.lineEnd(line);
    const std::vector<size_t> breaks = rowBreaks(line);
    // A row past the line's last one, as when clicking below the end of the text, is taken as the
    // last.
    sub = std::min(sub, static_cast<int>(breaks.size()) - 1);
    size_t k = s + breaks[static_cast<size_t>(sub)];
    const size_t end = static_cast<size_t>(sub) + 1 < breaks.size() ? s + breaks[static_cast<size_t>(sub) + 1] : e;
    qreal x = kMargin - horizontalScrollBar()->value();
    for (; k < end; ++k) {
        const qreal w = widths_[static_cast<uint8_t>(store_.at(k))];
        // The nearer edge of a character wins. One 8 pixels wide that starts at 3 has its middle
        // at 7: a click at 6 goes before it, a click at 8 behind it.
        if (pt.x() < x + w / 2)
            break;
        x += w;
    }
    return k;
}

QRect CompactMemo::characterRect(size_t pos) const
{
    pos = std::min(pos, store_.size());
    const int line = store_.lineOf(pos);
    const std::vector<size_t> breaks = rowBreaks(line);
    const size_t s = store_.lineStart(line);
    const size_t col = pos - s;
    // Widths are summed from the start of this display row, found as in rowOf(), not from the
    // start of the line.
    const size_t sub = static_cast<size_t>(std::upper_bound(breaks.begin(), breaks.end(), col) - breaks.begin()) - 1;
    qreal x = kMargin - horizontalScrollBar()->value();
    for (size_t k = s + breaks[sub]; k < pos; ++k)
        x += widths_[static_cast<uint8_t>(store_.at(k))];
    // At the end of a line there is no character to measure, so the rectangle is as wide as the
    // caret.
    const qreal w = pos < store_.lineEnd(line) ? widths_[static_cast<uint8_t>(store_.at(pos))] : 1;
    const int y = kMargin + (rowOf(pos) - verticalScrollBar()->value()) * rowHeight_;
    return QRect(qFloor(x), y, std::max(1, qCeil(w)), rowHeight_);
}

void CompactMemo::setCursorPosition(size_t pos, bool keepAnchor)
{
    const size_t oldCursor = cursor_, oldAnchor = anchor_;
    // Callers may pass a position past the end; the Right key does so at the end of the text.
    cursor_ = std::min(pos, store_.size());
    if (!keepAnchor)
        anchor_ = cursor_;
    ensureCursorVisible();
    viewport()->update();
    if (tellsScreenReaders() && (cursor_ != oldCursor || anchor_ != oldAnchor)) {
        // A selection event goes out when there is a selection or has just been one, so that
        // losing it is told too.
        if (cursor_ != anchor_ || oldCursor != oldAnchor) {
            QAccessibleTextSelectionEvent sel(
                this, clampInt(std::min(cursor_, anchor_)), clampInt(std::max(cursor_, anchor_)));
            sel.setCursorPosition(clampInt(cursor_));
            QAccessible::updateAccessibility(&sel);
        }
        cursorMoved();
    }
}

void CompactMemo::cursorMoved()
{
    QAccessibleTextCursorEvent ev(this, clampInt(cursor_));
    QAccessible::updateAccessibility(&ev);
}

void CompactMemo::select(size_t from, size_t to)
{
    // from may lie behind to. The anchor is set first because the call below keeps it and moves
    // just the caret.
    anchor_ = std::min(from, store_.size());
    setCursorPosition(to, true);
}

QString CompactMemo::selectedText() const
{
    return textRange(std::min(cursor_, anchor_), std::max(cursor_, anchor_));
}

// As the platform's text has it: received lines end in CR and the view's
// line break, which would paste as CR LF or, for one line, as a lone CR.
QString CompactMemo::copiedText() const
{
    QString t = selectedText();
    // Pairs go first: replacing single CRs at once would turn "a\r\nb" into two line breaks.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

// A selection too large for the memory left is not copied; the view goes on.
void CompactMemo::copy() const
{
    try {
        if (cursor_ != anchor_)
            QGuiApplication::clipboard()->setText(copiedText());
    } catch (const std::bad_alloc &) {
    }
}

// What the user selected becomes the primary selection, for a middle click
// elsewhere.
void CompactMemo::offerSelection() const
{
    QClipboard *clip = QGuiApplication::clipboard();
    try {
        if (cursor_ != anchor_ && clip->supportsSelection())
            clip->setText(copiedText(), QClipboard::Selection);
    } catch (const std::bad_alloc &) {
    }
}

void CompactMemo::scrollToPosition(size_t pos)
{
    if (!isVisible())
        return;
    // Rows added since the last layout must be known before rowOf() is asked and the bar is moved.
    layOut();
    const int row = rowOf(std::min(pos, store_.size()));
    QScrollBar *bar = verticalScrollBar();
    // Scrolls no further than needed: a row above becomes the first, a row below the last. With
    // the bar at 10 and 10 visible rows, row 25 moves it to 16.
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + bar->pageStep())
        bar->setValue(row - bar->pageStep() + 1);
}

void CompactMemo::ensureCursorVisible()
{
    scrollToPosition(cursor_);
}

size_t CompactMemo::wordStart(size_t pos) const
{
    // The search stays within the line. In "ab cd", position 4 gives 3 here and 5 from wordEnd.
    const size_t lineStart = store_.lineStart(store_.lineOf(pos));
    while (pos > lineStart && isWordChar(store_.at(pos - 1)))
        --pos;
    return pos;
}

size_t CompactMemo::wordEnd(size_t pos) const
{
    const size_t lineEnd = store_.lineEnd(store_.lineOf(pos));
    while (pos < lineEnd && isWordChar(store_.at(pos)))
        ++pos;
    return pos;
}

void CompactMemo::keyPressEvent(QKeyEvent *e)
{
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    // The selection as it was before the key, for the edits below and for the comparison at the
    // end.
    const size_t selFrom = std::min(cursor_, anchor_), selTo = std::max(cursor_, anchor_);
    const int line = store_.lineOf(cursor_);
    const size_t col = cursor_ - store_.lineStart(line);
    // The same column in another line, or that line's end if it is shorter. The column comes from
    // the present caret, so it is not remembered across a short line. Up, Down and the page keys
    // move by text lines, not by wrapped rows.
    auto columnIn = [&](int l) { return store_.lineStart(l) + std::min(col, store_.lineLength(l)); };
    if (e == QKeySequence::SelectAll) {
        select(0, store_.size());
        offerSelection();
    } else if (e == QKeySequence::Copy || (e == QKeySequence::Cut && readOnly_)) {
        copy();
    } else if (e == QKeySequence::Cut) {
        if (selTo > selFrom) {
            copy();
            edit(selFrom, selTo, {});
        }
    } else if (e == QKeySequence::Paste) {
        if (!readOnly_)
            replaceRange(selFrom, selTo, QGuiApplication::clipboard()->text());
    } else if (e->key() == Qt::Key_Left) {
        setCursorPosition(cursor_ > 0 ? cursor_ - 1 : 0, shift);
    } else if (e->key() == Qt::Key_Right) {
        setCursorPosition(cursor_ + 1, shift);
    } else if (e->key() == Qt::Key_Up) {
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
        if (selTo > selFrom)
            edit(selFrom, selTo, {});
        else if (cursor_ > 0)
            edit(cursor_ - 1, cursor_, {});
    } else if (!readOnly_ && e->key() == Qt::Key_Delete) {
        if (selTo > selFrom)
            edit(selFrom, selTo, {});
        else if (cursor_ < store_.size())
            edit(cursor_, cursor_ + 1, {});
    } else if (!readOnly_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        edit(selFrom, selTo, "\n");
    } else if (!readOnly_ && !e->text().isEmpty() && e->text()[0].isPrint()
        && !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        edit(selFrom, selTo, kivo::cp1252Bytes(e->text()));
    } else {
        // Keys without a meaning here go on to the parent widget, without scrolling to the caret.
        e->ignore();
        return;
    }
    // Typing a capital with Shift also gets here, but after an edit cursor_ equals anchor_ and
    // offerSelection does nothing.
    if (shift && (std::min(cursor_, anchor_) != selFrom || std::max(cursor_, anchor_) != selTo))
        offerSelection(); // a selection made by keys
    ensureCursorVisible();
    viewport()->update();
}

void CompactMemo::mousePressEvent(QMouseEvent *e)
{
    const size_t at = positionAt(e->position().toPoint());
    if (e->button() == Qt::MiddleButton && !readOnly_ && QGuiApplication::clipboard()->supportsSelection()) {
        // The primary selection goes in where the middle button is pressed.
        const QString primary = QGuiApplication::clipboard()->text(QClipboard::Selection);
        if (!primary.isEmpty()) {
            // Drops the selection first; the text is inserted at the click and does not replace
            // what was selected.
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
        // Uses up the double-click, so a fourth click is an ordinary one again.
        lastDoubleClick_.invalidate();
        const int line = store_.lineOf(at);
        select(store_.lineStart(line), store_.lineEnd(line));
        offerSelection();
        return;
    }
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
    // At the end of a line there is no character to take, and the selection stays empty.
    if (from == to && to < store_.lineEnd(store_.lineOf(at)))
        ++to; // not in a word: the character itself
    select(from, to);
    offerSelection();
    // Starts the time in which a press close by counts as the third click.
    lastDoubleClick_.start();
    doubleClickAt_ = e->position().toPoint();
}

void CompactMemo::mouseMoveEvent(QMouseEvent *e)
{
    if (e->buttons() & Qt::LeftButton) {
        setCursorPosition(positionAt(e->position().toPoint()), true);
        // Remembered until the button goes up, so a drag offers its selection once, at the end,
        // and a plain click offers none.
        dragged_ = true;
    }
}

void CompactMemo::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && dragged_)
        offerSelection();
    dragged_ = false;
}

QMenu *CompactMemo::createContextMenu()
{
    auto *menu = new QMenu(this);
    const bool selected = cursor_ != anchor_;
    // The clipboard may give no data object at all, hence the null test where pasting is enabled.
    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    // The actions read cursor_ and anchor_ when chosen, while whether they are enabled is settled
    // here, when the menu is built.
    QAction *a = menu->addAction(QStringLiteral("&Ausschneiden"), this, [this] {
        copy();
        edit(std::min(cursor_, anchor_), std::max(cursor_, anchor_), {});
    });
    a->setShortcut(QKeySequence::Cut);
    a->setEnabled(!readOnly_ && selected);
    a = menu->addAction(QStringLiteral("&Kopieren"), this, [this] { copy(); });
    a->setShortcut(QKeySequence::Copy);
    a->setEnabled(selected);
    a = menu->addAction(QStringLiteral("&Einfügen"), this, [this] {
        replaceRange(std::min(cursor_, anchor_), std::max(cursor_, anchor_), QGuiApplication::clipboard()->text());
    });
    a->setShortcut(QKeySequence::Paste);
    a->setEnabled(!readOnly_ && clip && clip->hasText());
    a = menu->addAction(
        QStringLiteral("&Löschen"), this, [this] { edit(std::min(cursor_, anchor_), std::max(cursor_, anchor_), {}); });
    a->setShortcut(QKeySequence::Delete);
    a->setEnabled(!readOnly_ && selected);
    menu->addSeparator();
    a = menu->addAction(QStringLiteral("Alles &markieren"), this, [this] {
        select(0, store_.size());
        offerSelection();
    });
    a->setShortcut(QKeySequence::SelectAll);
    a->setEnabled(store_.size() > 0);
    menu->addSeparator();
    a = menu->addAction(QStringLiteral("&Speichern unter…"), this, &CompactMemo::saveAs);
    a->setObjectName(QStringLiteral("saveAs"));
    // Called before the loop below, so entries added by extendMenu_ show their shortcuts as well.
    if (extendMenu_)
        extendMenu_(menu);
    for (QAction *each : menu->actions())
        each->setShortcutVisibleInContextMenu(true);
    return menu;
}

void CompactMemo::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu *menu = createContextMenu();
    // popup() returns at once, so the menu has to outlive this function. A new one is built for
    // each request and deletes itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void CompactMemo::saveAs()
{
    const QString path = kivo::askSavePath(this, QStringLiteral("Speichern unter"));
    if (path.isEmpty())
        return;
    QString why;
    if (!saveTo(path, &why))
        QMessageBox::warning(this, QStringLiteral("Speichern unter"),
            QStringLiteral("Die Datei %1 konnte nicht geschrieben werden: %2").arg(path, why));
}

bool CompactMemo::saveTo(const QString &path, QString *why) const
{
    // The errno of the failed call, in the library's German words (Qt's own are English).
    const auto fail = [why](int err) {
        if (why)
            *why = QString::fromUtf8(COMERRNOTEXT(err ? err : EIO));
        return false;
    };
    QFile f(path);
    // Cleared first so that an older error is not reported as this one's. If the call fails
    // without setting errno, fail() falls back to EIO.
    errno = 0;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(errno);
    const qint64 n = static_cast<qint64>(store_.size());
    errno = 0;
    // QFile buffers what it is given, so a full disk may show up only in flush(). The stored bytes
    // are written as they are, with received CRs kept.
    if (f.write(store_.data(), n) != n || !f.flush())
        return fail(errno);
    return true;
}

void CompactMemo::inputMethodEvent(QInputMethodEvent *e)
{
    // Just the committed text goes in, replacing the selection; text still being composed is not
    // shown by the view.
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
    const int line = store_.lineOf(cursor_);
    // The input method is given the caret's line alone as surrounding text, so the positions below
    // count from its start.
    const size_t start = store_.lineStart(line);
    switch (q) {
    case Qt::ImEnabled:
        return !readOnly_;
    case Qt::ImCursorRectangle:
        // characterRect() answers for the viewport, while this query is in the coordinates of the
        // whole widget.
        return QRect(characterRect(cursor_).topLeft() + viewport()->pos(), QSize(1, rowHeight_));
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return static_cast<int>(cursor_ - start);
    case Qt::ImAnchorPosition:
        // The anchor may be in another line and is then held at the near end of this one. For a
        // line from 10 to 20, anchor 4 gives 0 and anchor 30 gives 10.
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
    // The caret is drawn only with the focus, so gaining or losing it needs a repaint.
    viewport()->update();
}

void CompactMemo::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}
