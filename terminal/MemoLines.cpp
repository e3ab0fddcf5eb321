/*
 * Reads and edits the numbered lines of a QPlainTextEdit, one text block per line, with no copy of
 * the text kept here. When mapped_ is set, text goes in through toDisplay() and comes back through
 * fromDisplay(); shownLine() and replaceFromShown() work on the display form directly.
 */
#include "MemoLines.h"

#include "Codepage.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kivo {

int MemoLines::lineCount() const
{
    return view_->document()->blockCount();
}

QString MemoLines::shownLine(int i) const
{
    if (i < 0 || i >= lineCount())
        return {};
    return view_->document()->findBlockByNumber(i).text();
}

QString MemoLines::line(int i) const
{
    QString s = shownLine(i).left(kReadCap);
    return mapped_ ? fromDisplay(s) : s;
}

void MemoLines::replaceLine(int i, const QString &text)
{
    if (i < 0 || i >= lineCount())
        return;
    QString s = text;
    // The cut comes before the mapping, so the zero is looked for in the caller's text.
    const int zero = static_cast<int>(s.indexOf(QChar(0)));
    if (zero >= 0)
        s.truncate(zero);
    if (mapped_)
        s = toDisplay(s);
    const QTextBlock b = view_->document()->findBlockByNumber(i);
    QTextCursor c(b);
    // The selection stops before the block's break, so the following line stays separate.
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(s);
}

void MemoLines::appendLine()
{
    QTextCursor c(view_->document());
    c.movePosition(QTextCursor::End);
    c.insertBlock();
}

void MemoLines::setAll(const QString &text)
{
    view_->setPlainText(mapped_ ? toDisplay(text) : text);
}

void MemoLines::replaceFromShown(int first, const QStringList &lines)
{
    QScrollBar *bar = view_->verticalScrollBar();
    // Read before the insert, which can move the maximum.
    const bool follow = bar->value() == bar->maximum();
    QTextDocument *doc = view_->document();
    QTextCursor c(doc);
    QString text = lines.join(QChar(u'\n'));
    if (first < doc->blockCount()) {
        c.setPosition(doc->findBlockByNumber(first).position());
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    } else {
        c.movePosition(QTextCursor::End);
        // The leading break opens a new block: with three lines and first = 3, "a" and "b" go in
        // as "\na\nb" and make five.
        text.prepend(QChar(u'\n'));
    }
    c.insertText(text);
    if (follow)
        bar->setValue(bar->maximum());
}

} // namespace kivo
