#include "ReceiveView.h"

#include "CompactMemo.h"
#include "MemoLines.h"
#include "ReceiveRules.h"

#include <QStringList>
#include <algorithm>

namespace kivo {
namespace {

// Copies lines current.. out of the view, applies the bytes, writes back from
// the first line that changed.
template <class Str, class Read, class Apply, class Write>
void receive(int count, int &current, const uint8_t *p, size_t n, Read read, Apply apply, Write write)
{
    Tail<Str> t;
    t.base = std::min(current, count);
    for (int i = t.base; i < count; ++i)
        t.load(read(i));
    apply(t, current, p, n);
    if (!t.changed())
        return;
    t.lines.erase(t.lines.begin(), t.lines.begin() + (t.firstChanged - t.base));
    write(t.firstChanged, t.lines);
}

} // namespace

void receiveInto(MemoLines &textView, int &textLine, const uint8_t *p, size_t n)
{
    receive<QString>(
        textView.lineCount(), textLine, p, n, [&](int i) { return textView.shownLine(i); }, applyText,
        [&](int first, std::vector<QString> &lines) {
            textView.replaceFromShown(first, QStringList(std::make_move_iterator(lines.begin()),
                                                         std::make_move_iterator(lines.end())));
        });
}

void receiveInto(CompactMemo &binView, int &binLine, const uint8_t *p, size_t n)
{
    receive<std::string>(
        binView.lineCount(), binLine, p, n, [&](int i) { return binView.rawLine(i); }, applyBin,
        [&](int first, std::vector<std::string> &lines) { binView.replaceFrom(first, lines); });
}

} // namespace kivo
