// The text receive view's text, its rows and how it is drawn.
#include "views/CompactMemo.h"

#include "receive/ReceiveRules.h"
#include "text/Codepage.h"
#include "views/MemoAccessible.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>
#include <algorithm>
#include <cstdlib>

namespace {

// The text is held as single bytes in a LineStore and drawn row by row straight from it. A change
// goes to the store first and then through changed(), which drops the row counts from the first
// changed line on, lays the missing ones out again, resets the scroll ranges and repaints.
// Painting, hit testing and character rectangles add up the same widths_ over the same row breaks,
// so a click lands on the character drawn there. While the view is hidden, layout is put off until
// showEvent. Positions are byte offsets into the whole text, and the vertical scroll bar counts
// display rows, not pixels.
constexpr int kMargin = 3;

using kivo::decodeCp1252;

// The font the framed names of control codes are drawn in.
QFont nameFont(const QFont &f)
{
    QFont n = f;
    n.setKerning(false);
    n.setBold(false);
    // A font sized in points reports a pixel size of -1, so the test picks the unit the font was
    // set in. 16 pixels become 12; 8 would become 6 and are held at 7.
    if (f.pixelSize() > 0)
        n.setPixelSize(std::max(7, f.pixelSize() * 3 / 4));
    else
        n.setPointSizeF(std::max(5.0, f.pointSizeF() * 3 / 4));
    return n;
}

} // namespace

CompactMemo::CompactMemo(QWidget *parent) : QAbstractScrollArea(parent)
{
    kivo::installMemoAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    measure();
}

QString CompactMemo::line(int i) const
{
    const std::string_view s = store_.readView(i);
    return decodeCp1252(s.data(), s.size());
}

QString CompactMemo::textRange(size_t from, size_t to) const
{
    to = std::min(to, store_.size());
    from = std::min(from, to);
    if (from == to)
        return {};
    // A range inside one line is decoded from a view of the stored bytes; one that crosses a line
    // break needs a joined copy first.
    if (const int i = store_.lineOf(from); to <= store_.lineEnd(i)) {
        const std::string_view v = store_.lineView(i).substr(from - store_.lineStart(i), to - from);
        return decodeCp1252(v.data(), v.size());
    }
    const std::string s = store_.slice(from, to);
    return decodeCp1252(s.data(), s.size());
}

void CompactMemo::replaceLine(int i, const QString &text)
{
    if (!store_.has(i))
        return;
    // Going through edit() also puts the caret behind the new text and drops the selection.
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
    // A current line the store does not have falls back to the last line.
    const int first = store_.has(current) ? current : store_.lineCount() - 1;
    const size_t from = store_.lineStart(first);
    const bool tell = kivo::screenReaderListens();
    std::string before;
    if (tell)
        before = store_.slice(from, store_.size()); // the tail the rules can touch: usually one short line
    QScrollBar *bar = verticalScrollBar();
    // Read before the text grows, since changed() raises the maximum. A bar at 40 of 40 follows to
    // the new end, one at 30 of 40 stays at 30.
    const bool follow = bar->value() >= bar->maximum();
    // Received bytes only extend the current line and add lines after it.
    const size_t grownFrom = store_.lineEnd(first);
    kivo::applyText(store_, current, p, n);
    // Keeps both offsets within the text, as the selection and the row lookup work from them.
    cursor_ = std::min(cursor_, store_.size());
    anchor_ = std::min(anchor_, store_.size());
    changed(first, grownFrom);
    if (follow)
        bar->setValue(bar->maximum()); // the rows to repaint move along with the scroll
    if (tell)
        kivo::tellChange(this, from, before);
}

void CompactMemo::dropFrontLines(int n)
{
    // One line is kept: with 3 lines, a request for 5 drops 2.
    n = std::min(n, lineCount() - 1);
    if (n <= 0)
        return;
    const bool tell = kivo::screenReaderListens();
    const size_t bytes = store_.lineStart(n);
    const std::string removed = tell ? store_.slice(0, bytes) : std::string();
    int rows = n;
    const bool laidOut = wrap_ && isVisible();
    if (laidOut) {
        layOut();
        rows = rowsBefore_[static_cast<size_t>(n)];
    }
    QScrollBar *bar = verticalScrollBar();
    const bool follow = bar->value() >= bar->maximum();
    // Taken before the range shrinks, which could clamp the bar's value. At row 50 with 4 rows
    // going, 46 shows the same text at the top.
    const int value = std::max(0, bar->value() - rows);
    const size_t oldCursor = cursor_;
    store_.dropFront(n);
    // An offset inside the dropped bytes goes to the new start. With 12 bytes dropped, 30 becomes
    // 18 and 5 becomes 0.
    cursor_ = cursor_ > bytes ? cursor_ - bytes : 0;
    anchor_ = anchor_ > bytes ? anchor_ - bytes : 0;
    if (laidOut) {
        // The kept lines wrap as before, so their counts are shifted instead of worked out again,
        // and the first is 0 once more.
        rowsBefore_.eraseFront(static_cast<size_t>(n));
        for (int &r : rowsBefore_)
            r -= rows;
    } else {
        rowsBefore_.clear();
    }
    // lineCount() as first line keeps the shifted rows, resets the scroll ranges and repaints the
    // whole viewport.
    changed(lineCount());
    bar->setValue(follow ? bar->maximum() : value);
    if (tell) {
        kivo::tellRemoved(this, 0, removed);
        if (cursor_ != oldCursor)
            kivo::tellCaret(this, false);
    }
}

void CompactMemo::setAll(const QString &text)
{
    const bool tell = kivo::screenReaderListens();
    const std::string before = tell ? store_.slice(0, store_.size()) : std::string();
    store_.setAll(kivo::cp1252Bytes(text));
    // widest_ otherwise only rises, so the old text's longest line would keep the horizontal range
    // too wide.
    widest_ = 0;
    cursor_ = anchor_ = 0;
    rowsBefore_.clear();
    rowsBefore_.shrink_to_fit();
    changed(0);
    if (tell)
        kivo::tellChange(this, 0, before);
}

QString CompactMemo::toPlainText() const
{
    return textRange(0, store_.size());
}

// Typing, pasting, deleting and the line operations replaceLine and appendLine end here. The caret
// goes behind the inserted bytes and the selection collapses: putting 2 bytes over 5 to 8 leaves
// it at 7. The first line and the removed bytes must be read before the store changes, and the
// screen reader is told after the view is up to date.
void CompactMemo::edit(size_t from, size_t to, const std::string &bytes)
{
    const bool tell = kivo::screenReaderListens();
    const int first = store_.lineOf(from);
    // Only the range replaced changes: the rest is not copied for the telling.
    const std::string removed = tell ? store_.slice(from, to) : std::string();
    store_.edit(from, to, bytes);
    cursor_ = anchor_ = from + bytes.size();
    changed(first);
    if (tell) {
        kivo::tellReplaced(this, from, removed, bytes);
        kivo::tellCaret(this, false);
    }
}

void CompactMemo::replaceRange(size_t from, size_t to, const QString &text)
{
    QString t = text;
    // Without this, each pasted CR LF would leave a CR at the end of its line.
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
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<uint8_t>(b);
        // CR takes no room and paintEvent draws nothing for it. A named control code gets its
        // name's width plus 6: a name 11.2 wide gives 18, of which the frame takes 16, leaving 2
        // on each side of the rounded name.
        if (b == 13)
            widths_[c] = 0;
        else if (const char *name = kivo::controlName(c))
            widths_[c] = qCeil(names.horizontalAdvance(QLatin1String(name))) + 6;
        else
            widths_[c] = fm.horizontalAdvance(kivo::fromCp1252(c));
    }
    // Row breaking works in whole 1/256 pixels. Rounding up keeps a row from being counted
    // narrower than it is drawn: 7.3 pixels give 1868.8, stored as 1869.
    std::array<uint32_t, 256> fixed {};
    for (size_t c = 0; c < widths_.size(); ++c)
        fixed[c] = static_cast<uint32_t>(qCeil(widths_[c] * 256));
    rows_.setAdvances(fixed);
    // At least 1, because scrolling and hit testing divide by it.
    rowHeight_ = std::max(1, qCeil(fm.lineSpacing()));
    ascent_ = qRound(fm.ascent());
    // Rows broken with the old widths no longer hold; the caller has to lay out again through
    // changed().
    rowsBefore_.clear();
}

std::vector<size_t> CompactMemo::rowBreaks(int i) const
{
    // One row starting at 0 lets the callers treat unwrapped lines like wrapped ones.
    if (!wrap_)
        return { 0 };
    return rows_.breaks(store_.lineView(i), availFixed());
}

int CompactMemo::rowsOf(int i) const
{
    if (!wrap_)
        return 1;
    // Must use the same widths and room as rowBreaks(), or the counted rows and the drawn ones
    // drift apart.
    return rows_.rows(store_.lineView(i), availFixed());
}

uint32_t CompactMemo::availFixed() const
{
    // In the 1/256 pixels of the advances: a viewport 406 wide leaves 400, which gives 102400. The
    // lower bound of 1 keeps a very narrow view from turning a negative width into a huge unsigned
    // one.
    return static_cast<uint32_t>(std::max(1, viewport()->width() - 2 * kMargin)) * 256U;
}

// The display row of character pos, counted from the top of the text.
int CompactMemo::rowOf(size_t pos) const
{
    const int line = store_.lineOf(pos);
    if (!wrap_)
        return line;
    const int sub = static_cast<int>(kivo::RowLayout::rowOf(rowBreaks(line), pos - store_.lineStart(line)));
    return (static_cast<size_t>(line) < rowsBefore_.size() ? rowsBefore_[static_cast<size_t>(line)] : line) + sub;
}

// Where display row `row` (counted from the top of the text) is: in which
// line, and which of that line's rows.
CompactMemo::Place CompactMemo::placeOfRow(int row) const
{
    if (!wrap_ || rowsBefore_.empty())
        return { row, 0 };
    const auto *const after = std::upper_bound(rowsBefore_.begin(), rowsBefore_.end(), row);
    const int line = std::max(0, static_cast<int>(after - rowsBefore_.begin()) - 1);
    return { line, row - rowsBefore_[static_cast<size_t>(line)] };
}

void CompactMemo::layOut()
{
    if (!wrap_) {
        totalRows_ = lineCount();
        return;
    }
    // Rows are worked out once per line; only new or changed lines cost.
    int rows = rowsBefore_.empty() ? 0 : rowsBefore_.back() + rowsOf(static_cast<int>(rowsBefore_.size()) - 1);
    for (int i = static_cast<int>(rowsBefore_.size()); i < lineCount(); ++i) {
        rowsBefore_.push_back(rows);
        rows += rowsOf(i);
    }
    totalRows_ = rows;
}

void CompactMemo::changed(int firstLine, size_t firstPos)
{
    if (!wrap_)
        for (int i = std::max(0, firstLine); i < lineCount(); ++i)
            widest_ = std::max(widest_, static_cast<int>(store_.lineLength(i)));
    // Entries depend on the lines above them, so those from the changed line on go, even while the
    // view is hidden. A first line equal to lineCount() leaves the layout as it is.
    if (rowsBefore_.size() > static_cast<size_t>(std::max(0, firstLine)))
        rowsBefore_.resize(static_cast<size_t>(std::max(0, firstLine)));
    if (!isVisible())
        return; // laid out when shown
    layOut();
    // Only whole rows count: 203 pixels less the margin at 16 per row make 12, so 100 rows scroll
    // up to 88.
    const int visibleRows = std::max(1, (viewport()->height() - kMargin) / rowHeight_);
    verticalScrollBar()->setRange(0, std::max(0, totalRows_ - visibleRows));
    verticalScrollBar()->setPageStep(visibleRows);
    verticalScrollBar()->setSingleStep(1);
    const int avgWidth = std::max(1, qCeil(widths_['0']));
    // An estimate from the width of '0': 100 characters at 8 pixels in a viewport 406 wide give a
    // range of 400.
    horizontalScrollBar()->setRange(0, wrap_ ? 0 : std::max(0, widest_ * avgWidth - viewport()->width() + 2 * kMargin));
    updateFrom(firstLine, firstPos);
}

// Lines above the first changed one look as before, and so do the rows of
// that line before firstPos but the last of them (a row's end is only
// settled by what follows it): received bytes repaint from there down.
void CompactMemo::updateFrom(int firstLine, size_t firstPos)
{
    const bool all = firstLine < 0 || (firstLine == 0 && firstPos == SIZE_MAX);
    if (all || firstLine >= lineCount() || (wrap_ && rowsBefore_.size() <= size_t(firstLine))) {
        viewport()->update();
        return;
    }
    int row = wrap_ ? rowsBefore_[static_cast<size_t>(firstLine)] : firstLine;
    // A longer line may rewrap its last old row, hence one row back from firstPos, but not above
    // the line's first row.
    if (wrap_ && firstPos > store_.lineStart(firstLine) && firstPos <= store_.lineEnd(firstLine))
        row = std::max(row, rowOf(firstPos) - 1);
    // Row 20 with the bar at 15 and rows of 16 starts at 3 + 80 = 83. A start above the viewport
    // becomes 0, and one below it needs no repaint.
    const int y = std::max(0, kMargin + (row - verticalScrollBar()->value()) * rowHeight_);
    if (y < viewport()->height())
        viewport()->update(QRect(0, y, viewport()->width(), viewport()->height() - y));
}

void CompactMemo::scrollContentsBy(int dx, int dy)
{
    // The rows that stay on screen are moved, not drawn again; the margin
    // above the first row stays empty.
    const int h = viewport()->height();
    // dy is in rows, as the bar counts them, so it is multiplied to pixels. A sideways move, or
    // one as high as the viewport, is painted afresh.
    if (dx != 0 || std::abs(dy) * rowHeight_ >= h) {
        viewport()->update();
        return;
    }
    viewport()->scroll(0, dy * rowHeight_);
    viewport()->update(QRect(0, 0, viewport()->width(), kMargin));
}

void CompactMemo::resizeEvent(QResizeEvent *)
{
    // The room for a row follows the viewport's width, so wrapped rows are all broken again.
    if (wrap_)
        rowsBefore_.clear();
    changed(lineCount());
}

void CompactMemo::showEvent(QShowEvent *e)
{
    QAbstractScrollArea::showEvent(e);
    changed(lineCount());
}

void CompactMemo::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange) {
        // Must come before changed(), which uses the new row height and widths.
        measure();
        changed(lineCount());
    }
    QAbstractScrollArea::changeEvent(e);
}

void CompactMemo::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    const QRect dirty = event->rect();
    QFont f = font();
    // Must match measure(), or the drawn text drifts from the selection and caret.
    f.setKerning(false);
    const QFont small = nameFont(f);
    p.setFont(f);
    // Only the rows the dirty area touches are drawn.
    const int skip = std::max(0, (dirty.top() - kMargin) / rowHeight_);
    const int first = verticalScrollBar()->value() + skip;
    const int bottom = std::min(viewport()->height(), dirty.bottom() + 1);
    const int x0 = kMargin - horizontalScrollBar()->value();
    const size_t selFrom = std::min(cursor_, anchor_), selTo = std::max(cursor_, anchor_);
    auto [line, row] = placeOfRow(first);
    const QColor text = palette().text().color();
    const QColor selectedText = palette().highlightedText().color();
    QColor frame = text;
    frame.setAlphaF(0.6F);
    int y = kMargin + skip * rowHeight_;
    // Only the first line can start in the middle of its rows; each later one starts at row 0.
    for (; line < lineCount() && y < bottom; ++line, row = 0) {
        const size_t s = store_.lineStart(line), e = store_.lineEnd(line);
        const std::vector<size_t> breaks = rowBreaks(line);
        const std::string_view chars = store_.lineView(line);
        for (auto r = static_cast<size_t>(row); r < breaks.size() && y < bottom; ++r, y += rowHeight_) {
            const size_t a = s + breaks[r], b = r + 1 < breaks.size() ? s + breaks[r + 1] : e;
            qreal x = x0, runX = x0;
            bool runSelected = false;
            QString run;
            run.reserve(static_cast<qsizetype>(b - a));
            // Neighbouring characters with the same selection state are gathered and drawn in one
            // call, starting at runX.
            auto flush = [&] {
                if (!run.isEmpty()) {
                    p.setPen(runSelected ? selectedText : text);
                    p.setFont(f);
                    p.drawText(QPointF(runX, y + ascent_), run);
                    run.clear();
                }
            };
            // Goes one step past the row's last character, where there is nothing to draw but the
            // caret may stand.
            for (size_t k = a; k <= b; ++k) {
                const auto c = k < b ? static_cast<uint8_t>(chars[k - s]) : uint8_t(0);
                const qreal w = k < b ? widths_[c] : 0;
                const bool selected = k < b && k >= selFrom && k < selTo;
                // A selected CR has no width, so it is given one pixel to show.
                if (selected)
                    p.fillRect(QRectF(x, y, std::max<qreal>(w, 1), rowHeight_), palette().highlight());
                // The end of a wrapped row is also the start of the next. With breaks at 0 and 80,
                // a caret at 80 is drawn on the second row only; the last row also shows it behind
                // its text.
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
    const int row = verticalScrollBar()->value() + std::max(0, (pt.y() - kMargin) / rowHeight_);
    auto [line, sub] = placeOfRow(row);
    if (line >= lineCount())
        return store_.size();
    const size_t s = store_.lineStart(line), e = store_.lineEnd(line);
    const std::vector<size_t> breaks = rowBreaks(line);
    const std::string_view chars = store_.lineView(line);
    // A row below the last line's rows is taken as its last row.
    sub = std::min(sub, static_cast<int>(breaks.size()) - 1);
    size_t k = s + breaks[static_cast<size_t>(sub)];
    const size_t end = static_cast<size_t>(sub) + 1 < breaks.size() ? s + breaks[static_cast<size_t>(sub) + 1] : e;
    qreal x = kMargin - horizontalScrollBar()->value();
    for (; k < end; ++k) {
        const qreal w = widths_[static_cast<uint8_t>(chars[k - s])];
        // The nearer edge wins: on a character 8 wide, a point 3 in gives the place before it, 5
        // in the place after it.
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
    const std::string_view chars = store_.lineView(line);
    const size_t s = store_.lineStart(line);
    const size_t sub = kivo::RowLayout::rowOf(breaks, pos - s);
    qreal x = kMargin - horizontalScrollBar()->value();
    for (size_t k = s + breaks[sub]; k < pos; ++k)
        x += widths_[static_cast<uint8_t>(chars[k - s])];
    // At the end of a line there is no character to measure, so the rectangle is one pixel wide,
    // as the caret is.
    const qreal w = pos < store_.lineEnd(line) ? widths_[static_cast<uint8_t>(chars[pos - s])] : 1;
    const int y = kMargin + (rowOf(pos) - verticalScrollBar()->value()) * rowHeight_;
    return QRect(qFloor(x), y, std::max(1, qCeil(w)), rowHeight_);
}

void CompactMemo::setCursorPosition(size_t pos, bool keepAnchor)
{
    const size_t oldCursor = cursor_, oldAnchor = anchor_;
    // Callers may pass a position past the end, as the Right key does.
    cursor_ = std::min(pos, store_.size());
    if (!keepAnchor)
        anchor_ = cursor_;
    ensureCursorVisible();
    viewport()->update();
    // The flag is set when there is a selection now or was one before, so clearing one is told
    // too.
    if (kivo::screenReaderListens() && (cursor_ != oldCursor || anchor_ != oldAnchor))
        kivo::tellCaret(this, cursor_ != anchor_ || oldCursor != oldAnchor);
}

void CompactMemo::select(size_t from, size_t to)
{
    // from may lie behind to: the anchor stays at from and the caret goes to to.
    anchor_ = std::min(from, store_.size());
    setCursorPosition(to, true);
}

QString CompactMemo::selectedText() const
{
    return textRange(std::min(cursor_, anchor_), std::max(cursor_, anchor_));
}

void CompactMemo::scrollToPosition(size_t pos)
{
    if (!isVisible())
        return;
    // rowOf() needs the counts of the lines above.
    layOut();
    const int row = rowOf(std::min(pos, store_.size()));
    QScrollBar *bar = verticalScrollBar();
    // Scrolls no further than needed. With the bar at 10 and 12 rows shown, row 25 sets it to 14
    // and becomes the last row; row 7 sets it to 7 and becomes the first.
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + bar->pageStep())
        bar->setValue(row - bar->pageStep() + 1);
}

void CompactMemo::ensureCursorVisible()
{
    scrollToPosition(cursor_);
}
