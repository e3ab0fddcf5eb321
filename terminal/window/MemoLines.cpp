/*
 * Reads and changes the lines of a text view as the numbered blocks of its document, from 0,
 * keeping no copy of the text.
 */
#include "window/MemoLines.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kivo {

int MemoLines::lineCount() const
{
    return view_->document()->blockCount();
}

QString MemoLines::line(int i) const
{
    if (!has(i))
        return {};
    return view_->document()->findBlockByNumber(i).text().left(kReadCap);
}

void MemoLines::replaceLine(int i, const QString &text)
{
    if (!has(i))
        return;
    QString s = text;
    // Cuts at the first NUL: "ab\0c" becomes "ab".
    const int zero = static_cast<int>(s.indexOf(QChar(0)));
    if (zero >= 0)
        s.truncate(zero);
    const QTextBlock b = view_->document()->findBlockByNumber(i);
    QTextCursor c(b);
    // Selects the block without its separator, so the insertion replaces this line's text and
    // leaves the next line apart.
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
    view_->setPlainText(text);
}

} // namespace kivo
