#include "ReceiveView.h"

#include "CompactMemo.h"
#include "MemoLines.h"
#include "ReceiveRules.h"

#include <QStringList>
#include <algorithm>

namespace kivo {

void receiveInto(MemoLines &textView, int &textLine, const uint8_t *p, size_t n)
{
    TextTail t;
    const int count = textView.lineCount();
    t.base = std::min(textLine, count);
    for (int i = t.base; i < count; ++i)
        t.load(textView.shownLine(i));
    applyText(t, textLine, p, n);
    if (!t.changed())
        return;
    QStringList out;
    out.reserve(static_cast<qsizetype>(t.lines.size()));
    for (size_t i = static_cast<size_t>(t.firstChanged - t.base); i < t.lines.size(); ++i)
        out.append(std::move(t.lines[i]));
    textView.replaceFromShown(t.firstChanged, out);
}

void receiveInto(CompactMemo &binView, int &binLine, const uint8_t *p, size_t n)
{
    BinTail t;
    const int count = binView.lineCount();
    t.base = std::min(binLine, count);
    for (int i = t.base; i < count; ++i)
        t.load(binView.rawLine(i));
    applyBin(t, binLine, p, n);
    if (!t.changed())
        return;
    t.lines.erase(t.lines.begin(), t.lines.begin() + (t.firstChanged - t.base));
    binView.replaceFrom(t.firstChanged, t.lines);
}

} // namespace kivo
