#include "support/ReceiveModel.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace model {

namespace {

constexpr size_t kLineRoom = 96; // a decimal line closes at 84 characters at most

} // namespace

int Lines::count() const
{
    return int(lines.size());
}

bool Lines::has(int i) const
{
    return i >= 0 && i < count();
}

std::string Lines::read(int i) const
{
    return has(i) ? lines[size_t(i)].substr(0, kReadCap) : std::string();
}

std::string_view Lines::view(int i) const
{
    return has(i) ? std::string_view(lines[size_t(i)]).substr(0, kReadCap) : std::string_view();
}

size_t Lines::readSize(int i) const
{
    return has(i) ? std::min(lines[size_t(i)].size(), kReadCap) : 0;
}

void Lines::replace(int i, std::string_view s)
{
    if (!has(i))
        return;
    s = s.substr(0, s.find('\0'));
    // The first part in place, the others as new lines after it.
    const size_t end = s.find('\n');
    lines[size_t(i)].assign(s.substr(0, end));
    if (end == std::string_view::npos)
        return;
    std::vector<std::string> parts = split(s.substr(end + 1));
    lines.insert(lines.begin() + i + 1, std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
}

void Lines::extend(int i, const char *more, size_t n)
{
    if (!has(i))
        return;
    std::string &line = lines[size_t(i)];
    if (line.size() > kReadCap)
        line.resize(kReadCap);
    if (const size_t zero = line.find('\0'); zero != std::string::npos) {
        line.resize(zero);
        return;
    }
    const void *zero = std::memchr(more, 0, n);
    line.append(more, zero ? size_t(static_cast<const char *>(zero) - more) : n);
}

void Lines::append()
{
    // Room for what a received line grows to before it is closed, so that
    // the rules' appends do not reallocate it byte by byte.
    lines.emplace_back().reserve(kLineRoom);
}

void Lines::dropFront(int n)
{
    lines.erase(lines.begin(), lines.begin() + std::clamp(n, 0, count() - 1));
}

void Lines::setAll(std::string_view s)
{
    lines = split(s);
}

std::string Lines::all() const
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        (i ? out.append(1, '\n') : out).append(lines[i]);
    return out;
}

std::vector<std::string> Lines::split(std::string_view s)
{
    std::vector<std::string> out;
    for (;;) {
        const size_t end = s.find('\n');
        out.emplace_back(s.substr(0, end));
        if (end == std::string_view::npos)
            return out;
        s.remove_prefix(end + 1);
    }
}

void Receiver::tick(const uint8_t *p, size_t n)
{
    if (n == 0)
        return;
    if (!text.has(textLine))
        textLine = text.count() - 1;
    // Each line as it stands may hold a zero or run past the read cap,
    // until the first write settles it; nothing else touches the lines
    // within a tick.
    textSettled_ = binSettled_ = false;
    for (size_t k = 0; k < n; ++k)
        byte(p[k]);
}

void Receiver::tick(const std::string &bytes)
{
    tick(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Lines::extend, with the settled line's shortcut: a plain append.
void Receiver::write(Lines &l, int i, bool &settled, const char *more, size_t n)
{
    if (settled) {
        l.lines[size_t(i)].append(more, n);
        return;
    }
    l.extend(i, more, n);
    settled = l.has(i);
}

void Receiver::byte(uint8_t b)
{
    char value[4];
    size_t len = 0;
    if (b >= 100)
        value[len++] = char('0' + b / 100);
    if (b >= 10)
        value[len++] = char('0' + b / 10 % 10);
    value[len++] = char('0' + b % 10);
    value[len++] = ' ';
    write(bin, binLine, binSettled_, value, len);
    if (bin.readSize(binLine) > kDecimalWidth) {
        bin.append();
        binLine = bin.count() - 1;
        binSettled_ = false;
    }
    const char c = char(b);
    if (b != 10)
        write(text, textLine, textSettled_, &c, b == 0 && textSettled_ ? 0 : 1);
    if (b == 13) {
        text.append();
        ++textLine;
        textSettled_ = false;
    }
    if (text.readSize(textLine) > kTextWidth) {
        text.append();
        ++textLine;
        textSettled_ = false;
    }
}

} // namespace model
