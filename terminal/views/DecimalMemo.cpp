/*
 * Shows and serves a text that is held as bytes in store_ and decoded to characters only for the
 * lines asked for. The edits change store_ first and then call changed(), which counts up
 * revision_ and, when the widget is visible, fits the scroll bars and repaints; showEvent() calls
 * it again to make up for the time hidden. The same count tells indexText() that its line starts
 * are out of date, so a character range is found without making the whole text.
 */
#include "views/DecimalMemo.h"

#include "receive/ReceiveRules.h"
#include "text/Codepage.h"
#include "views/MemoAccessible.h"

#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace {

constexpr int kMargin = 3;

QString textOf(const std::string &s)
{
    return kivo::decodeCp1252(s.data(), s.size());
}

} // namespace

DecimalMemo::DecimalMemo(QWidget *parent) : QAbstractScrollArea(parent)
{
    kivo::installMemoAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
}

QString DecimalMemo::line(int i) const
{
    const std::string_view s = store_.readView(i);
    return kivo::decodeCp1252(s.data(), s.size());
}

void DecimalMemo::replaceLine(int i, const QString &text)
{
    store_.replaceLine(i, kivo::cp1252Bytes(text));
    changed();
}

void DecimalMemo::appendLine()
{
    store_.appendLine();
    changed();
}

void DecimalMemo::setAll(const QString &text)
{
    store_.setAll(kivo::cp1252Bytes(text));
    changed();
}

QString DecimalMemo::toPlainText() const
{
    return textOf(store_.text());
}

namespace {
constexpr int kBlockLines = 64;
}

void DecimalMemo::indexText() const
{
    // One walk over the lines serves all reads until revision_ moves again. indexed_ starts at
    // UINT64_MAX, so the first call builds the index.
    if (indexed_ == revision_)
        return;
    blockStarts_.clear();
    size_t at = 0;
    const int n = lineCount();
    for (int i = 0; i < n; ++i) {
        if (i % kBlockLines == 0)
            blockStarts_.push_back(at);
        at += store_.lineLength(i) + (i + 1 < n ? 1 : 0);
    }
    textSize_ = at;
    indexed_ = revision_;
}

size_t DecimalMemo::textSize() const
{
    indexText();
    return textSize_;
}

QString DecimalMemo::textRange(size_t from, size_t to) const
{
    indexText();
    to = std::min(to, textSize_);
    // An empty text ends here too, so below there is at least one block, and its start 0 keeps the
    // block number from going under zero.
    if (from >= to)
        return {};
    // The line that holds `from`, found from its block's start.
    const auto block
        = size_t(std::upper_bound(blockStarts_.begin(), blockStarts_.end(), from) - blockStarts_.begin()) - 1;
    const int n = lineCount();
    int i = int(block) * kBlockLines;
    size_t start = blockStarts_[block];
    for (size_t next = 0; i + 1 < n && (next = start + store_.lineLength(i) + 1) <= from; ++i)
        start = next;
    std::string out;
    for (; i < n && start + out.size() < to; ++i) {
        store_.appendText(i, out);
        if (i + 1 < n)
            out.push_back('\n');
    }
    return textOf(out).mid(qsizetype(from - start), qsizetype(to - from));
}

void DecimalMemo::receive(int &current, const uint8_t *p, size_t n)
{
    kivo::applyBin(store_, current, p, n);
    changed();
}

void DecimalMemo::dropFrontLines(int n)
{
    QScrollBar *bar = verticalScrollBar();
    const int before = lineCount();
    store_.dropFront(n);
    // Asked before the bar is moved back by the dropped lines; after that, changed() could no
    // longer tell that the view stood at the end.
    const bool follow = bar->value() >= bar->maximum();
    bar->setValue(std::max(0, bar->value() - (before - lineCount())));
    changed();
    if (follow)
        bar->setValue(bar->maximum());
}

void DecimalMemo::changed()
{
    ++revision_;
    if (!isVisible())
        return; // nothing to draw
    const int rows = std::max(1, (viewport()->height() - kMargin) / std::max(1, fontMetrics().lineSpacing()));
    QScrollBar *bar = verticalScrollBar();
    // Asked before the range changes: with 20 rows, 100 lines give a maximum of 80 and 105 lines
    // one of 85. A view at 80 moves on to 85, one scrolled up stays where it is.
    const bool follow = bar->value() >= bar->maximum();
    bar->setRange(0, std::max(0, lineCount() - rows));
    bar->setPageStep(rows);
    if (follow)
        bar->setValue(bar->maximum());
    horizontalScrollBar()->setRange(0, fontMetrics().averageCharWidth() * 90);
    viewport()->update();
}

void DecimalMemo::resizeEvent(QResizeEvent *)
{
    changed();
}

void DecimalMemo::showEvent(QShowEvent *e)
{
    QAbstractScrollArea::showEvent(e);
    changed();
}

void DecimalMemo::paintEvent(QPaintEvent *)
{
    // Only the lines in sight are formatted.
    QPainter p(viewport());
    p.setPen(palette().text().color());
    const int h = std::max(1, fontMetrics().lineSpacing());
    const int x = kMargin - horizontalScrollBar()->value();
    int y = kMargin + fontMetrics().ascent();
    for (int i = verticalScrollBar()->value(); i < lineCount() && y - h < viewport()->height(); ++i, y += h)
        p.drawText(x, y, line(i));
}
