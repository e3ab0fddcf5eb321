#include "CompactMemo.h"

#include "Codepage.h"
#include "MemoLines.h"

#include <QPainter>
#include <QScrollBar>
#include <algorithm>

CompactMemo::CompactMemo(QWidget *parent) : QAbstractScrollArea(parent), starts_ {0}
{
    setFocusPolicy(Qt::StrongFocus);
}

size_t CompactMemo::lineEnd(int i) const
{
    return i + 1 < lineCount() ? starts_[i + 1] - 1 : text_.size();
}

std::string CompactMemo::rawLine(int i) const
{
    if (i < 0 || i >= lineCount())
        return {};
    return text_.substr(starts_[i], lineEnd(i) - starts_[i]);
}

QString CompactMemo::line(int i) const
{
    const std::string s = rawLine(i);
    QString out;
    out.reserve(static_cast<qsizetype>(std::min<size_t>(s.size(), kivo::kReadCap)));
    for (size_t k = 0; k < s.size() && k < size_t(kivo::kReadCap); ++k)
        out.append(kivo::fromCp1252(static_cast<uint8_t>(s[k])));
    return out;
}

void CompactMemo::replaceLine(int i, const QString &text)
{
    if (i < 0 || i >= lineCount())
        return;
    QByteArray b = kivo::encodeCp1252(text);
    const int zero = static_cast<int>(b.indexOf('\0'));
    if (zero >= 0)
        b.truncate(zero);
    // Newlines inside the text would make new lines.
    replaceFrom(i, [&] {
        std::vector<std::string> tail;
        std::string cur;
        for (char c : b) {
            if (c == '\n') {
                tail.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        tail.push_back(cur);
        for (int k = i + 1; k < lineCount(); ++k)
            tail.push_back(rawLine(k));
        return tail;
    }());
}

void CompactMemo::appendLine()
{
    text_ += '\n';
    starts_.push_back(text_.size());
    changed();
}

void CompactMemo::replaceFrom(int first, const std::vector<std::string> &lines)
{
    if (first < lineCount()) {
        text_.resize(starts_[first]);
        starts_.resize(static_cast<size_t>(first));
    } else {
        first = lineCount();
        text_ += '\n';
    }
    size_t need = text_.size();
    for (const auto &l : lines)
        need += l.size() + 1;
    if (need > text_.capacity())
        text_.reserve(std::max(need, text_.capacity() + text_.capacity() / 2));
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k)
            text_ += '\n';
        starts_.push_back(text_.size());
        text_ += lines[k];
        widest_ = std::max(widest_, static_cast<int>(lines[k].size()));
    }
    if (starts_.empty())
        starts_.push_back(0);
    changed();
}

void CompactMemo::setFromBytes(std::string bytes)
{
    text_ = std::move(bytes);
    text_.shrink_to_fit();
    starts_.assign(1, 0);
    widest_ = 0;
    size_t from = 0;
    for (size_t k = 0; k < text_.size(); ++k)
        if (text_[k] == '\n') {
            widest_ = std::max(widest_, static_cast<int>(k - from));
            starts_.push_back(k + 1);
            from = k + 1;
        }
    widest_ = std::max(widest_, static_cast<int>(text_.size() - from));
    starts_.shrink_to_fit();
    changed();
}

void CompactMemo::setPlainText(const QString &text)
{
    QByteArray b = kivo::encodeCp1252(text);
    setFromBytes(std::string(b.constData(), static_cast<size_t>(b.size())));
}

QString CompactMemo::toPlainText() const
{
    QString out;
    out.reserve(static_cast<qsizetype>(text_.size()));
    for (char c : text_)
        out.append(kivo::fromCp1252(static_cast<uint8_t>(c)));
    return out;
}

void CompactMemo::changed()
{
    if (!isVisible())
        return;
    const QFontMetrics fm(font());
    verticalScrollBar()->setRange(0, std::max(0, lineCount() - viewport()->height() / std::max(1, fm.height())));
    horizontalScrollBar()->setRange(0, std::max(0, widest_ * fm.averageCharWidth() - viewport()->width()));
    viewport()->update();
}

void CompactMemo::resizeEvent(QResizeEvent *)
{
    changed();
}

void CompactMemo::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette().base());
    p.setPen(palette().text().color());
    const QFontMetrics fm(font());
    const int h = std::max(1, fm.height());
    const int x = 2 - horizontalScrollBar()->value();
    int y = fm.ascent() + 1;
    for (int i = verticalScrollBar()->value(); i < lineCount() && y - fm.ascent() < viewport()->height(); ++i, y += h)
        p.drawText(x, y, line(i));
}
