#include "sessionlog/LogText.h"

namespace kivo {

void LogText::add(Direction d, const uint8_t *p, size_t n, const std::string &stamp, std::string &out)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        if (b == '\n' && afterCr_[d]) {
            afterCr_[d] = false; // the LF of a CR LF: the line has ended already
            continue;
        }
        afterCr_[d] = false;
        if (open_ && dir_ != d)
            finish(out);
        if (!open_) {
            out += stamp;
            out += d == Sent ? " > " : " ";
            open_ = true;
            dir_ = d;
        }
        if (b == '\r' || b == '\n') {
            out += '\n';
            open_ = false;
            afterCr_[d] = b == '\r';
            continue;
        }
        // The rest of the line in one piece.
        size_t end = i + 1;
        while (end < n && p[end] != '\r' && p[end] != '\n')
            ++end;
        out.append(reinterpret_cast<const char *>(p + i), end - i);
        i = end - 1;
    }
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
    if (open_)
        out += '\n';
    open_ = false;
}

} // namespace kivo
