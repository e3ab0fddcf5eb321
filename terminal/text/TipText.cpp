#include "text/TipText.h"

#include <QStringList>

namespace kivo {

namespace {

// "1200", "(15", "1,5": a number, perhaps after an opening bracket.
bool isNumber(const QString &word)
{
    qsizetype i = 0;
    while (i < word.size() && (word.at(i) == u'(' || word.at(i) == u'[' || word.at(i) == u'\u201E'))
        ++i;
    bool digit = false;
    for (; i < word.size(); ++i) {
        if (word.at(i).isDigit())
            digit = true;
        else if (word.at(i) != u'.' && word.at(i) != u',')
            return false;
    }
    return digit;
}

// The pieces of one line that must stay together: words, a number with the
// word after it ("1200 Baud"), extra blanks with the word before them.
QStringList unbreakable(const QString &line)
{
    QStringList pieces;
    bool glue = false;
    for (const QString &word : line.split(QLatin1Char(' '))) {
        if (word.isEmpty()) {
            if (!pieces.isEmpty())
                pieces.back() += QLatin1Char(' ');
            continue;
        }
        if (glue && !word.front().isDigit())
            pieces.back() += QLatin1Char(' ') + word;
        else
            pieces.append(word);
        glue = isNumber(word);
    }
    return pieces;
}

QString wrapLine(const QString &line, int width)
{
    // Blanks at the start (an indent) stay with the first row.
    qsizetype indent = 0;
    while (indent < line.size() && line.at(indent) == QLatin1Char(' '))
        ++indent;
    QString out = line.left(indent);
    qsizetype row = indent;
    bool first = true;
    for (const QString &piece : unbreakable(line.mid(indent))) {
        if (!first && row + 1 + piece.size() > width) {
            out += QLatin1Char('\n');
            row = 0;
        } else if (!first) {
            out += QLatin1Char(' ');
            ++row;
        }
        out += piece;
        row += piece.size();
        first = false;
    }
    return out;
}

} // namespace

QString wrapTip(const QString &text, int width)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = wrapLine(line, width);
    return lines.join(QLatin1Char('\n'));
}

QString tipMarkup(const QString &text, int width)
{
    QString html = wrapTip(text, width).toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // white-space:pre: the rows above are the only breaks (a rich-text
    // tooltip would otherwise break again, after "-" and "/" too).
    return QStringLiteral("<p style=\"white-space:pre\">") + html + QStringLiteral("</p>");
}

} // namespace kivo
