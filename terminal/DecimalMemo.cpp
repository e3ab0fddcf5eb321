/*
 * Shows the lines of a DecimalLines store in a scroll area and offers the same text to screen
 * readers. Text handed in becomes code page bytes in the store and is decoded again by textOf()
 * when read. A change to the store is followed by changed(), which fits the scroll ranges to the
 * new line count and asks for a repaint. The vertical scroll value is a line number, so
 * paintEvent() starts at that line and formats no more than fit the viewport.
 */
#include "DecimalMemo.h"

#include "Codepage.h"
#include "ReceiveRules.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace {

constexpr int kMargin = 3;

QString textOf(const std::string &s)
{
    return kivo::decodeCp1252(s.data(), s.size());
}

// A read-only text for screen readers; the whole text is formatted only when
// one asks for it.
class DecimalAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit DecimalAccessible(DecimalMemo *m) : QAccessibleWidget(m, QAccessible::EditableText) { }
    DecimalMemo *memo() const { return static_cast<DecimalMemo *>(widget()); }

    // Qt finds the text interface through this cast, not through the inheritance, so the second
    // base has no effect without it.
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = memo()->isReadOnly();
        s.editable = !memo()->isReadOnly();
        s.multiLine = true;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return memo()->toPlainText();
        return QAccessibleWidget::text(t);
    }
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QString text(int start, int end) const override
    {
        const QString all = memo()->toPlainText();
        // A negative end, or one past the text, means up to its end. Start is clamped afterwards,
        // so the length cannot be negative: with 10 characters, text(4, -1) gives the last 6.
        if (end < 0 || end > all.size())
            end = static_cast<int>(all.size());
        start = std::clamp(start, 0, end);
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(memo()->toPlainText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return {};
    }
};

QAccessibleInterface *decimalAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("DecimalMemo") && object && object->isWidgetType())
        return new DecimalAccessible(static_cast<DecimalMemo *>(object));
    // Null lets Qt go on to its other factories.
    return nullptr;
}

} // namespace

DecimalMemo::DecimalMemo(QWidget *parent) : QAbstractScrollArea(parent)
{
    // A static initializer runs once, so the factory is installed a single time however many views
    // are made.
    static const bool factory = [] {
        QAccessible::installFactory(decimalAccessible);
        return true;
    }();
    (void)factory;
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
}

QString DecimalMemo::line(int i) const
{
    return textOf(store_.line(i));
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

void DecimalMemo::setPlainText(const QString &text)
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
    // One refresh for the whole block, not one per byte.
    changed();
}

void DecimalMemo::dropFrontLines(int n)
{
    QScrollBar *bar = verticalScrollBar();
    // The store never gives up its last line, so the lines really dropped are counted from before
    // and after, not taken from n.
    const int before = lineCount();
    store_.dropFront(n);
    // Read before the value moves: changed() would compare the moved value with the old maximum
    // and no longer see a view that was at the end.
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
    // Whole rows that fit: 203 pixels at 16 per line give (203 - 3) / 16 = 12, so 100 lines scroll
    // to 88 at most.
    const int rows = std::max(1, (viewport()->height() - kMargin) / std::max(1, fontMetrics().lineSpacing()));
    QScrollBar *bar = verticalScrollBar();
    // Must be read before setRange() changes the maximum. An empty range counts as being at the
    // end, so a fresh view follows its text.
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
    // Changes made while hidden left the scroll ranges alone, so they are caught up here.
    changed();
}

void DecimalMemo::paintEvent(QPaintEvent *)
{
    // Only the lines in sight are formatted.
    QPainter p(viewport());
    p.setPen(palette().text().color());
    const int h = std::max(1, fontMetrics().lineSpacing());
    const int x = kMargin - horizontalScrollBar()->value();
    // drawText() takes the baseline, hence the ascent.
    int y = kMargin + fontMetrics().ascent();
    // Runs until the baseline is a full line below the viewport, so a last line that is partly cut
    // off is still drawn.
    for (int i = verticalScrollBar()->value(); i < lineCount() && y - h < viewport()->height(); ++i, y += h)
        p.drawText(x, y, line(i));
}
