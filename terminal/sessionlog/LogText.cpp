/*
 * Turns received and sent bytes into stamped lines appended to the caller's out. add fills one
 * open line per direction and end writes it out; idle, note and finish write what is still open,
 * the line begun first leading. There is no timer here, so a line gone silent waits for the next
 * call.
 */
#include "sessionlog/LogText.h"

namespace kivo {

void LogText::end(Open &l, std::string &out)
{
    if (!l.open)
        return;
    out += l.text;
    out += '\n';
    l.text.clear();
    l.open = false;
}

void LogText::add(Direction d, const uint8_t *p, size_t n, double nowMs, const std::string &stamp, std::string &out)
{
    Open &l = line_[d];
    // Checked before the new bytes go in, so they begin a freshly stamped line; a gap of exactly
    // kPauseMs still continues the old one.
    if (n > 0 && l.open && nowMs - l.lastMs > kPauseMs)
        end(l, out);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        // end leaves afterCr alone, so this also holds across calls and pauses.
        if (b == '\n' && l.afterCr) {
            l.afterCr = false; // the LF of a CR LF: the line has ended already
            continue;
        }
        l.afterCr = false;
        if (!l.open) {
            l.text = stamp;
            l.text += d == Sent ? " > " : " ";
            l.open = true;
            l.began = lines_++;
        }
        if (b == '\r' || b == '\n') {
            end(l, out);
            l.afterCr = b == '\r';
            continue;
        }
        // The rest of the line in one piece.
        size_t stop = i + 1;
        while (stop < n && p[stop] != '\r' && p[stop] != '\n')
            ++stop;
        l.text.append(reinterpret_cast<const char *>(p + i), stop - i);
        i = stop - 1;
        // The whole piece is in by now, so a line can pass kMaxOpen.
        if (l.text.size() >= kMaxOpen)
            end(l, out);
    }
    if (n > 0)
        l.lastMs = nowMs;
}

void LogText::idle(double nowMs, std::string &out)
{
    const bool sentFirst = line_[Sent].began < line_[Received].began;
    Open &first = line_[sentFirst ? Sent : Received];
    Open &second = line_[sentFirst ? Received : Sent];
    if (first.open && nowMs - first.lastMs > kPauseMs)
        end(first, out);
    if (second.open && nowMs - second.lastMs > kPauseMs)
        end(second, out);
}

void LogText::note(const std::string &text, const std::string &stamp, std::string &out)
{
    finish(out);
    out += stamp;
    out += " -- ";
    out += text;
    out += '\n';
}

void LogText::finish(std::string &out)
{
    // A closed line keeps its old began, so the numbers count only when both are open.
    const bool sentFirst = line_[Sent].open && (!line_[Received].open || line_[Sent].began < line_[Received].began);
    end(line_[sentFirst ? Sent : Received], out);
    end(line_[sentFirst ? Received : Sent], out);
}

} // namespace kivo
