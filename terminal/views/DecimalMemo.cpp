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
    const bool follow = bar->value() >= bar->maximum();
    bar->setValue(std::max(0, bar->value() - (before - lineCount())));
    changed();
    if (follow)
        bar->setValue(bar->maximum());
}

void DecimalMemo::changed()
{
    if (!isVisible())
        return; // nothing to draw
    const int rows = std::max(1, (viewport()->height() - kMargin) / std::max(1, fontMetrics().lineSpacing()));
    QScrollBar *bar = verticalScrollBar();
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
