#include "receive/LineStore.h"

#include <algorithm>
#include <cstring>

namespace kivo {

int LineStore::lineOf(size_t pos) const
{
    return static_cast<int>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
}

std::string LineStore::line(int i) const
{
    if (!has(i))
        return {};
    const size_t s = lineStart(i);
    return text_.substr(s, std::min(lineEnd(i) - s, size_t(kReadCap)));
}

void LineStore::replaceLine(int i, std::string_view s)
{
    if (!has(i))
        return;
    edit(lineStart(i), lineEnd(i), beforeZero(s));
}

void LineStore::appendTo(int i, std::string_view s)
{
    if (!has(i))
        return;
    const size_t start = lineStart(i), end = lineEnd(i);
    const size_t read = std::min(end - start, size_t(kReadCap));
    const void *zero = std::memchr(text_.data() + start, 0, read);
    // A zero in the read text ends the write there: the addition is cut too.
    const size_t keep = zero ? static_cast<size_t>(static_cast<const char *>(zero) - text_.data()) : start + read;
    const std::string_view add = zero ? std::string_view() : beforeZero(s);
    if (add.find('\n') != std::string_view::npos) {
        edit(keep, end, add);
        return;
    }
    if (i + 1 == lineCount()) {
        text_.truncate(keep);
        text_.append(add.data(), add.size());
        return;
    }
    text_.replace(keep, end - keep, std::string(add));
    const ptrdiff_t delta = static_cast<ptrdiff_t>(add.size()) - static_cast<ptrdiff_t>(end - keep);
    for (size_t k = static_cast<size_t>(i) + 1; k < starts_.size(); ++k)
        starts_[k] = static_cast<size_t>(static_cast<ptrdiff_t>(starts_[k]) + delta);
}

void LineStore::appendLine()
{
    text_.push_back('\n');
    starts_.push_back(text_.size());
}

void LineStore::setAll(std::string_view s)
{
    text_.assign(std::string(s));
    starts_.assign(1, 0);
    if (s.empty())
        starts_.shrink_to_fit(); // gives the index's memory back
    reindexFrom(0);
}

int LineStore::edit(size_t from, size_t to, std::string_view s)
{
    const int line = lineOf(from);
    text_.replace(from, to - from, std::string(s));
    reindexFrom(line);
    return line;
}

void LineStore::reindexFrom(int line)
{
    starts_.resize(static_cast<size_t>(line) + 1);
    const char *p = text_.data();
    const size_t n = text_.size();
    for (size_t k = starts_.back(); k < n;) {
        const void *nl = std::memchr(p + k, '\n', n - k);
        if (!nl)
            break;
        k = static_cast<size_t>(static_cast<const char *>(nl) - p) + 1;
        starts_.push_back(k);
    }
}

size_t LineStore::dropFront(int n)
{
    n = std::min(n, lineCount() - 1);
    if (n <= 0)
        return 0;
    const size_t gone = starts_[static_cast<size_t>(n)];
    text_.eraseFront(gone);
    starts_.erase(starts_.begin(), starts_.begin() + n);
    for (size_t &s : starts_)
        s -= gone;
    return gone;
}

void LineStore::reserveFor(size_t n)
{
    text_.reserve(text_.size() + 2 * n);
    roomFor(starts_, n);
}

} // namespace kivo
