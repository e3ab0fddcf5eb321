/*
 * Watches the document of a text view and, when an edit leaves a line too long, changes how the
 * view wraps; a later edit that leaves the whole document short changes it back.
 */
#include "window/LongLines.h"

#include <QTextBlock>
#include <QTextDocument>

namespace kivo {

void wrapLongLinesAnywhere(QPlainTextEdit *view)
{
    QTextDocument *doc = view->document();
    const QTextOption::WrapMode usual = view->wordWrapMode();
    QObject::connect(doc, &QTextDocument::contentsChange, view, [view, doc, usual](int at, int, int added) {
        const bool anywhere = view->wordWrapMode() == QTextOption::WrapAnywhere;
        if (anywhere) {
            // No line can be long any more: back to the usual wrap.
            if (doc->characterCount() <= kLongLine)
                view->setWordWrapMode(usual);
            return;
        }
        const QTextBlock last = doc->findBlock(at + added);
        for (QTextBlock b = doc->findBlock(at); b.isValid(); b = b.next()) {
            // length() counts the block's separator too, so a line of 1000 characters gives 1001
            // and switches the wrap.
            if (b.length() > kLongLine) {
                view->setWordWrapMode(QTextOption::WrapAnywhere);
                return;
            }
            if (b == last)
                break;
        }
    });
}

} // namespace kivo
