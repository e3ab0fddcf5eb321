#include "CompactMemo.h"

#include "Codepage.h"
#include "MemoLines.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>
#include <algorithm>

namespace {

constexpr int kMargin = 3;

std::string bytesOf(const QString &text)
{
    const QByteArray b = kivo::encodeCp1252(text);
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QString textOf(const char *p, size_t n)
{
    QString out;
    out.resize(static_cast<qsizetype>(n));
    QChar *d = out.data();
    for (size_t k = 0; k < n; ++k)
        d[k] = kivo::fromCp1252(static_cast<uint8_t>(p[k]));
    return out;
}

} // namespace

CompactMemo::CompactMemo(QWidget *parent) : QAbstractScrollArea(parent), starts_ { 0 }
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    measure();
}

size_t CompactMemo::lineEnd(int i) const
{
    return i + 1 < lineCount() ? starts_[static_cast<size_t>(i) + 1] - 1 : text_.size();
}

int CompactMemo::lineOf(size_t pos) const
{
    return static_cast<int>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
}

std::string CompactMemo::rawLine(int i) const
{
    if (i < 0 || i >= lineCount())
        return {};
    const size_t s = starts_[static_cast<size_t>(i)];
    return text_.substr(s, lineEnd(i) - s);
}

QString CompactMemo::line(int i) const
{
    if (i < 0 || i >= lineCount())
        return {};
    const size_t s = starts_[static_cast<size_t>(i)];
    return textOf(text_.data() + s, std::min(lineEnd(i) - s, size_t(kivo::kReadCap)));
}

void CompactMemo::replaceLine(int i, const QString &text)
{
    if (i < 0 || i >= lineCount())
        return;
    std::string b = bytesOf(text);
    const size_t zero = b.find('\0');
    if (zero != std::string::npos)
        b.resize(zero);
    const size_t keepCursor = cursor_;
    edit(starts_[static_cast<size_t>(i)], lineEnd(i), b);
    cursor_ = anchor_ = std::min(keepCursor, text_.size());
}

void CompactMemo::appendLine()
{
    text_.push_back('\n');
    starts_.push_back(text_.size());
    changed();
}

void CompactMemo::replaceFrom(int first, const std::vector<std::string> &lines)
{
    QScrollBar *bar = verticalScrollBar();
    const bool follow = bar->value() >= bar->maximum();
    if (first < lineCount()) {
        text_.truncate(starts_[static_cast<size_t>(first)]);
        starts_.resize(static_cast<size_t>(first));
    } else {
        first = lineCount();
        text_.push_back('\n');
    }
    size_t need = text_.size();
    for (const auto &l : lines)
        need += l.size() + 1;
    text_.reserve(need);
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k)
            text_.push_back('\n');
        starts_.push_back(text_.size());
        text_.append(lines[k]);
        widest_ = std::max(widest_, static_cast<int>(lines[k].size()));
    }
    if (starts_.empty())
        starts_.push_back(0);
    if (rowsBefore_.size() > static_cast<size_t>(first))
        rowsBefore_.resize(static_cast<size_t>(first));
    cursor_ = std::min(cursor_, text_.size());
    anchor_ = std::min(anchor_, text_.size());
    changed();
    if (follow)
        bar->setValue(bar->maximum());
}

void CompactMemo::setPlainText(const QString &text)
{
    text_.assign(bytesOf(text));
    starts_.assign(1, 0);
    starts_.shrink_to_fit();
    widest_ = 0;
    reindexFrom(0);
    cursor_ = anchor_ = 0;
    changed();
}

QString CompactMemo::toPlainText() const
{
    return textOf(text_.data(), text_.size());
}

void CompactMemo::reindexFrom(int line)
{
    starts_.resize(static_cast<size_t>(line) + 1);
    size_t from = starts_.back();
    for (size_t k = from; k < text_.size(); ++k)
        if (text_[k] == '\n') {
            widest_ = std::max(widest_, static_cast<int>(k - from));
            starts_.push_back(k + 1);
            from = k + 1;
        }
    widest_ = std::max(widest_, static_cast<int>(text_.size() - from));
    if (rowsBefore_.size() > static_cast<size_t>(line))
        rowsBefore_.resize(static_cast<size_t>(line));
}

void CompactMemo::edit(size_t from, size_t to, const std::string &bytes)
{
    const int line = lineOf(from);
    text_.replace(from, to - from, bytes);
    reindexFrom(line);
    cursor_ = anchor_ = from + bytes.size();
    changed();
}

void CompactMemo::setLineWrap(bool on)
{
    wrap_ = on;
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : horizontalScrollBarPolicy());
    rowsBefore_.clear();
    changed();
}

void CompactMemo::measure()
{
    QFont f = font();
    f.setKerning(false); // per-character widths then add up to what is drawn
    const QFontMetricsF fm(f);
    for (int b = 0; b < 256; ++b)
        widths_[static_cast<size_t>(b)]
            = b == 13 ? 0 : fm.horizontalAdvance(kivo::displayChar(static_cast<uint8_t>(b)));
    rowHeight_ = std::max(1, qCeil(fm.lineSpacing()));
    ascent_ = qRound(fm.ascent());
    rowsBefore_.clear();
}

std::vector<size_t> CompactMemo::rowBreaks(int i) const
{
    std::vector<size_t> breaks { 0 };
    if (!wrap_)
        return breaks;
    const qreal avail = std::max(1, viewport()->width() - 2 * kMargin);
    const size_t s = starts_[static_cast<size_t>(i)], e = lineEnd(i);
    qreal x = 0;
    for (size_t k = s; k < e; ++k) {
        const qreal w = widths_[static_cast<uint8_t>(text_[k])];
        if (x + w > avail && x > 0) {
            breaks.push_back(k - s);
            x = 0;
        }
        x += w;
    }
    return breaks;
}

int CompactMemo::rowsOf(int i) const
{
    if (!wrap_)
        return 1;
    const qreal avail = std::max(1, viewport()->width() - 2 * kMargin);
    const size_t s = starts_[static_cast<size_t>(i)], e = lineEnd(i);
    int rows = 1;
    qreal x = 0;
    for (size_t k = s; k < e; ++k) {
        const qreal w = widths_[static_cast<uint8_t>(text_[k])];
        if (x + w > avail && x > 0) {
            ++rows;
            x = 0;
        }
        x += w;
    }
    return rows;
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

void CompactMemo::changed()
{
    if (!isVisible())
        return; // laid out when shown
    layOut();
    const int visibleRows = std::max(1, (viewport()->height() - kMargin) / rowHeight_);
    verticalScrollBar()->setRange(0, std::max(0, totalRows_ - visibleRows));
    verticalScrollBar()->setPageStep(visibleRows);
    verticalScrollBar()->setSingleStep(1);
    const int avgWidth = std::max(1, qCeil(widths_['0']));
    horizontalScrollBar()->setRange(0, wrap_ ? 0 : std::max(0, widest_ * avgWidth - viewport()->width() + 2 * kMargin));
    viewport()->update();
}

void CompactMemo::resizeEvent(QResizeEvent *)
{
    if (wrap_)
        rowsBefore_.clear();
    changed();
}

void CompactMemo::showEvent(QShowEvent *e)
{
    QAbstractScrollArea::showEvent(e);
    changed();
}

void CompactMemo::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange) {
        measure();
        changed();
    }
    QAbstractScrollArea::changeEvent(e);
}

void CompactMemo::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    QFont f = font();
    f.setKerning(false);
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
    int y = kMargin;
    for (; line < lineCount() && y < viewport()->height(); ++line, row = 0) {
        const size_t s = starts_[static_cast<size_t>(line)], e = lineEnd(line);
        const std::vector<size_t> breaks = rowBreaks(line);
        for (size_t r = static_cast<size_t>(row); r < breaks.size() && y < viewport()->height(); ++r, y += rowHeight_) {
            const size_t a = s + breaks[r], b = r + 1 < breaks.size() ? s + breaks[r + 1] : e;
            qreal x = x0;
            QString shown;
            shown.reserve(static_cast<qsizetype>(b - a));
            for (size_t k = a; k <= b; ++k) {
                const bool selected = k < b && k >= selFrom && k < selTo;
                const qreal w = k < b ? widths_[static_cast<uint8_t>(text_[k])] : 0;
                if (selected)
                    p.fillRect(QRectF(x, y, std::max<qreal>(w, 1), rowHeight_), palette().highlight());
                if (k == cursor_ && hasFocus() && (k < b || r + 1 == breaks.size()))
                    p.fillRect(QRectF(x, y, 1, rowHeight_), text);
                if (k < b && text_[k] != '\r')
                    shown.append(kivo::displayChar(static_cast<uint8_t>(text_[k])));
                x += w;
            }
            p.setPen(text);
            p.drawText(x0, y + ascent_, shown);
        }
    }
}

size_t CompactMemo::positionAt(const QPoint &pt) const
{
    const int row = verticalScrollBar()->value() + std::max(0, (pt.y() - kMargin) / rowHeight_);
    int line = row, sub = 0;
    if (wrap_ && !rowsBefore_.empty()) {
        line
            = static_cast<int>(std::upper_bound(rowsBefore_.begin(), rowsBefore_.end(), row) - rowsBefore_.begin()) - 1;
        line = std::max(0, line);
        sub = row - rowsBefore_[static_cast<size_t>(line)];
    }
    if (line >= lineCount())
        return text_.size();
    const size_t s = starts_[static_cast<size_t>(line)], e = lineEnd(line);
    const std::vector<size_t> breaks = rowBreaks(line);
    sub = std::min(sub, static_cast<int>(breaks.size()) - 1);
    size_t k = s + breaks[static_cast<size_t>(sub)];
    const size_t end = static_cast<size_t>(sub) + 1 < breaks.size() ? s + breaks[static_cast<size_t>(sub) + 1] : e;
    qreal x = kMargin - horizontalScrollBar()->value();
    for (; k < end; ++k) {
        const qreal w = widths_[static_cast<uint8_t>(text_[k])];
        if (pt.x() < x + w / 2)
            break;
        x += w;
    }
    return k;
}

void CompactMemo::setCursorPosition(size_t pos, bool keepAnchor)
{
    cursor_ = std::min(pos, text_.size());
    if (!keepAnchor)
        anchor_ = cursor_;
    ensureCursorVisible();
    viewport()->update();
}

QString CompactMemo::selectedText() const
{
    const size_t a = std::min(cursor_, anchor_), b = std::max(cursor_, anchor_);
    return textOf(text_.data() + a, b - a);
}

void CompactMemo::ensureCursorVisible()
{
    if (!isVisible())
        return;
    layOut();
    const int line = lineOf(cursor_);
    int row = wrap_ ? rowsBefore_[static_cast<size_t>(line)] : line;
    if (wrap_) {
        const std::vector<size_t> breaks = rowBreaks(line);
        const size_t col = cursor_ - starts_[static_cast<size_t>(line)];
        row += static_cast<int>(std::upper_bound(breaks.begin(), breaks.end(), col) - breaks.begin()) - 1;
    }
    QScrollBar *bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + bar->pageStep())
        bar->setValue(row - bar->pageStep() + 1);
}

void CompactMemo::keyPressEvent(QKeyEvent *e)
{
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const size_t selFrom = std::min(cursor_, anchor_), selTo = std::max(cursor_, anchor_);
    const int line = lineOf(cursor_);
    const size_t col = cursor_ - starts_[static_cast<size_t>(line)];
    auto columnIn = [&](int l) {
        return starts_[static_cast<size_t>(l)] + std::min(col, lineEnd(l) - starts_[static_cast<size_t>(l)]);
    };
    if (e == QKeySequence::SelectAll) {
        anchor_ = 0;
        setCursorPosition(text_.size(), true);
    } else if (e == QKeySequence::Copy || (e == QKeySequence::Cut && readOnly_)) {
        if (selTo > selFrom)
            QGuiApplication::clipboard()->setText(selectedText());
    } else if (e == QKeySequence::Cut) {
        if (selTo > selFrom) {
            QGuiApplication::clipboard()->setText(selectedText());
            edit(selFrom, selTo, {});
        }
    } else if (e == QKeySequence::Paste) {
        if (!readOnly_) {
            QString t = QGuiApplication::clipboard()->text();
            t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            edit(selFrom, selTo, bytesOf(t));
        }
    } else if (e->key() == Qt::Key_Left) {
        setCursorPosition(cursor_ > 0 ? cursor_ - 1 : 0, shift);
    } else if (e->key() == Qt::Key_Right) {
        setCursorPosition(cursor_ + 1, shift);
    } else if (e->key() == Qt::Key_Up) {
        setCursorPosition(line > 0 ? columnIn(line - 1) : 0, shift);
    } else if (e->key() == Qt::Key_Down) {
        setCursorPosition(line + 1 < lineCount() ? columnIn(line + 1) : text_.size(), shift);
    } else if (e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown) {
        const int step = verticalScrollBar()->pageStep();
        const int to = std::clamp(line + (e->key() == Qt::Key_PageUp ? -step : step), 0, lineCount() - 1);
        setCursorPosition(columnIn(to), shift);
    } else if (e->key() == Qt::Key_Home) {
        setCursorPosition(e->modifiers() & Qt::ControlModifier ? 0 : starts_[static_cast<size_t>(line)], shift);
    } else if (e->key() == Qt::Key_End) {
        setCursorPosition(e->modifiers() & Qt::ControlModifier ? text_.size() : lineEnd(line), shift);
    } else if (!readOnly_ && e->key() == Qt::Key_Backspace) {
        if (selTo > selFrom)
            edit(selFrom, selTo, {});
        else if (cursor_ > 0)
            edit(cursor_ - 1, cursor_, {});
    } else if (!readOnly_ && e->key() == Qt::Key_Delete) {
        if (selTo > selFrom)
            edit(selFrom, selTo, {});
        else if (cursor_ < text_.size())
            edit(cursor_, cursor_ + 1, {});
    } else if (!readOnly_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        edit(selFrom, selTo, "\n");
    } else if (!readOnly_ && !e->text().isEmpty() && e->text()[0].isPrint()
        && !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        edit(selFrom, selTo, bytesOf(e->text()));
    } else {
        e->ignore();
        return;
    }
    ensureCursorVisible();
    viewport()->update();
}

void CompactMemo::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        setCursorPosition(positionAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void CompactMemo::mouseMoveEvent(QMouseEvent *e)
{
    if (e->buttons() & Qt::LeftButton)
        setCursorPosition(positionAt(e->position().toPoint()), true);
}

void CompactMemo::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void CompactMemo::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}
