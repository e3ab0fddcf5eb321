#include "receive/LineStore.h"

#include "receive/ByteCount.h"
#include "receive/ReceiveRules.h"

#include <algorithm>
#include <cstring>

namespace kivo {

namespace {

constexpr size_t kNode = 64; // a map node with its string, about

// What the text rules leave out of a line.
bool leftOut(char c)
{
    return c == '\n' || c == '\0';
}

} // namespace

LineStore::LineStore(uint64_t farFrom) : raw_(std::make_shared<ReceivedBytes>()), farFrom_(std::min(farFrom, kFar))
{
    reader_ = raw_->addReader();
    pushLine(0, 0);
}

void LineStore::shareReceived(const std::shared_ptr<ReceivedBytes> &bytes)
{
    raw_ = bytes;
    reader_ = raw_->addReader();
    fed_ = raw_->end();
    own_.clear();
    ownBytes_ = 0;
    truncateIndex(0);
    size_ = 0;
    pushLine(0, fed_);
}

void LineStore::pushLine(size_t start, uint64_t rawFrom)
{
    const size_t k = rawRel_.size();
    if (k % kBlock == 0) {
        marks_.push_back(start);
        rawMarks_.push_back(rawFrom);
    }
    rel_.push_back(static_cast<uint32_t>(start - marks_.back()));
    rawRel_.push_back(0);
    setRawFrom(k, rawFrom);
}

void LineStore::setRawFrom(size_t k, uint64_t rawFrom)
{
    const uint64_t off = rawFrom - rawMarks_[k / kBlock];
    if (off < farFrom_) {
        rawRel_[k] = static_cast<uint32_t>(off);
    } else {
        rawFar_[k] = rawFrom;
        rawRel_[k] = static_cast<uint32_t>(farFrom_);
    }
}

void LineStore::truncateIndex(int lines)
{
    const auto n = static_cast<size_t>(lines);
    rawRel_.resize(n);
    rawMarks_.resize((n + kBlock - 1) / kBlock);
    rawFar_.erase(rawFar_.lower_bound(n), rawFar_.end());
    rel_.resize(n);
    marks_.resize((n + kBlock - 1) / kBlock);
}

// The text offsets of the lines after line i move by delta.
void LineStore::shiftAfter(int i, ptrdiff_t delta)
{
    if (delta == 0)
        return;
    const auto k = static_cast<size_t>(i) + 1;
    const size_t blockEnd = std::min(rel_.size(), (k + kBlock - 1) / kBlock * kBlock);
    for (size_t j = k; j < blockEnd; ++j)
        rel_[j] = static_cast<uint32_t>(static_cast<ptrdiff_t>(rel_[j]) + delta);
    for (size_t b = (k + kBlock - 1) / kBlock; b < marks_.size(); ++b)
        marks_[b] = static_cast<uint64_t>(static_cast<ptrdiff_t>(marks_[b]) + delta);
}

int LineStore::lineOf(size_t pos) const
{
    const size_t block = static_cast<size_t>(std::upper_bound(marks_.begin(), marks_.end(), pos) - marks_.begin()) - 1;
    const uint32_t *from = rel_.begin() + block * kBlock;
    const uint32_t *to = rel_.begin() + std::min(rel_.size(), (block + 1) * kBlock);
    const auto within = static_cast<uint32_t>(pos - marks_[block]);
    return static_cast<int>(std::upper_bound(from, to, within) - rel_.begin()) - 1;
}

std::string_view LineStore::lineView(int i) const
{
    if (!has(i))
        return {};
    if (!own_.empty())
        if (const auto own = own_.find(i); own != own_.end())
            return own->second;
    const size_t len = lineLength(i);
    uint64_t from = rawFrom(static_cast<size_t>(i));
    const uint64_t to = rawEnd(i);
    // Usually the line is its range, or its range after the LF of a CR LF.
    while (from < to && to - from > len && leftOut(raw_->at(from)))
        ++from;
    const std::string_view range = raw_->view(from, static_cast<size_t>(to - from));
    if (range.size() == len)
        return range;
    scratch_.clear();
    for (const char c : range)
        if (!leftOut(c))
            scratch_.push_back(c);
    return scratch_;
}

std::string LineStore::line(int i) const
{
    return std::string(readView(i));
}

char LineStore::at(size_t pos) const
{
    const int i = lineOf(pos);
    const size_t off = pos - lineStart(i);
    const std::string_view v = lineView(i);
    return off < v.size() ? v[off] : '\n';
}

std::string LineStore::slice(size_t from, size_t to) const
{
    std::string out;
    to = std::min(to, size_);
    if (from >= to)
        return out;
    out.reserve(to - from);
    for (int i = lineOf(from); i < lineCount() && lineStart(i) < to; ++i) {
        const size_t s = lineStart(i);
        const std::string_view v = lineView(i);
        const size_t a = from > s ? from - s : 0;
        const size_t b = std::min(v.size(), to - s);
        if (a < b)
            out.append(v.data() + a, b - a);
        if (i + 1 < lineCount() && s + v.size() >= from && s + v.size() < to)
            out.push_back('\n');
    }
    return out;
}

void LineStore::makeOwn(int i)
{
    if (isOwn(i))
        return;
    std::string text(lineView(i));
    ownBytes_ += kNode + text.size();
    own_[i] = std::move(text);
}

void LineStore::replaceLine(int i, std::string_view s)
{
    if (!has(i))
        return;
    edit(lineStart(i), lineEnd(i), beforeZero(s));
}

void LineStore::appendLine()
{
    edit(size_, size_, "\n");
}

void LineStore::openLine()
{
    size_ += 1;
    pushLine(size_, fed_);
}

void LineStore::setAll(std::string_view s)
{
    own_.clear();
    ownBytes_ = 0;
    truncateIndex(0);
    size_ = 0;
    if (s.empty()) {
        rawRel_.shrink_to_fit(); // gives the index's memory back
        rawMarks_.shrink_to_fit();
        rel_.shrink_to_fit();
        marks_.shrink_to_fit();
    }
    pushLine(0, fed_);
    if (!s.empty())
        edit(0, 0, s);
    releaseUnneeded();
}

int LineStore::edit(size_t from, size_t to, std::string_view s)
{
    const int first = lineOf(from), last = lineOf(to);
    const size_t firstStart = lineStart(first);
    std::string joined(lineView(first).substr(0, from - firstStart));
    joined.append(s);
    joined.append(lineView(last).substr(to - lineStart(last)));
    if (first == last && joined.find('\n') == std::string::npos) {
        // Within one line: only the offsets after it move.
        const auto delta = static_cast<ptrdiff_t>(joined.size()) - static_cast<ptrdiff_t>(lineLength(first));
        ownBytes_ = isOwn(first) ? ownBytes_ - lineLength(first) + joined.size() : ownBytes_ + kNode + joined.size();
        own_[first] = std::move(joined);
        shiftAfter(first, delta);
        size_ = static_cast<size_t>(static_cast<ptrdiff_t>(size_) + delta);
        return first;
    }
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t nl = joined.find('\n', at);
        parts.emplace_back(joined, at, nl == std::string::npos ? std::string::npos : nl - at);
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    const bool wasLast = last + 1 == lineCount();
    // A line break after a received line leaves that line as it is.
    const bool keepsFirst = first == last && !isOwn(first) && from == lineEnd(first) && !s.empty() && s[0] == '\n';
    const uint64_t rangeFrom = rawFrom(static_cast<size_t>(first));
    const uint64_t rangeTo = rawEnd(last);
    // The lines after the edit, as they are.
    struct Kept {
        size_t len;
        uint64_t rawFrom;
    };
    std::vector<Kept> tail;
    for (int i = last + 1; i < lineCount(); ++i)
        tail.push_back({ lineLength(i), rawFrom(static_cast<size_t>(i)) });
    const int added = static_cast<int>(parts.size()) - (last - first + 1);
    // The edited lines' own texts go; those after them are taken out whole,
    // to come back under their new numbers.
    std::vector<std::map<int, std::string>::node_type> after;
    for (auto k = own_.lower_bound(first); k != own_.end();) {
        const auto next = std::next(k);
        if (k->first > last)
            after.push_back(own_.extract(k));
        else
            own_.erase(k);
        k = next;
    }
    truncateIndex(first);
    size_t at = firstStart;
    for (size_t k = 0; k < parts.size(); ++k) {
        const bool end = wasLast && k + 1 == parts.size();
        // A new empty last line reads what comes next; the bytes the edited
        // lines came from stay with the first of the new ones.
        const bool reads = end && parts[k].empty() && k > 0;
        pushLine(at, k == 0 ? rangeFrom : reads ? fed_ : rangeTo);
        at += parts[k].size() + 1;
        if (!reads && !(k == 0 && keepsFirst))
            own_.emplace_hint(own_.end(), first + static_cast<int>(k), std::move(parts[k]));
    }
    for (const Kept &k : tail) {
        pushLine(at, k.rawFrom);
        at += k.len + 1;
    }
    size_ = at - 1;
    for (auto &node : after) {
        node.key() += added;
        own_.insert(own_.end(), std::move(node));
    }
    recountOwn();
    return first;
}

void LineStore::arrive(const uint8_t *p, size_t n)
{
    // The first store of a pair to see a piece keeps it for both.
    if (fed_ == raw_->end())
        raw_->append(p, n);
}

void LineStore::catchUp()
{
    if (fed_ == raw_->end())
        return;
    makeOwn(lineCount() - 1);
    fed_ = raw_->end();
}

// As a replace of line i with its read text plus c, where the line is its own.
void LineStore::appendOwn(int i, char c)
{
    std::string &t = own_[i];
    const size_t before = t.size();
    const size_t read = std::min(before, size_t(kReadCap));
    const void *zero = std::memchr(t.data(), 0, read);
    // A zero in the read text ends the write there: the addition is cut too.
    t.resize(zero ? static_cast<size_t>(static_cast<const char *>(zero) - t.data()) : read);
    if (!zero && c != '\0')
        t.push_back(c);
    const auto delta = static_cast<ptrdiff_t>(t.size()) - static_cast<ptrdiff_t>(before);
    ownBytes_ = static_cast<size_t>(static_cast<ptrdiff_t>(ownBytes_) + delta);
    shiftAfter(i, delta);
    size_ = static_cast<size_t>(static_cast<ptrdiff_t>(size_) + delta);
}

void LineStore::receive(int &current, const uint8_t *p, size_t n)
{
    if (n == 0)
        return;
    arrive(p, n);
    if (!has(current))
        current = lineCount() - 1;
    for (size_t k = 0; k < n;) {
        const int last = lineCount() - 1;
        if (current == last && !isOwn(last)) {
            // The usual case: the last line is read from the received bytes;
            // they only need counting.
            size_t len = size_ - lineStart(last);
            size_t shown = 0;
            bool closed = false;
            // As many bytes as cannot make the line too long even if all are
            // shown are counted in one sweep, up to a CR among them; the
            // rest byte by byte. The look for the CR goes no further, so a
            // line without one costs no more than one with.
            const size_t room = len < size_t(kTextLineMax) ? size_t(kTextLineMax) - len : 0;
            const size_t span = std::min(n - k, room);
            const auto *cr = static_cast<const uint8_t *>(span ? std::memchr(p + k, 13, span) : nullptr);
            const size_t run = cr ? static_cast<size_t>(cr - (p + k)) : span;
            shown = run - bytecount::linefeedsAndZeros(p + k, run) + (cr ? 1 : 0);
            len += shown;
            k += run + (cr ? 1 : 0);
            closed = cr != nullptr;
            while (!closed && k < n) {
                const uint8_t b = p[k++];
                if (b != 10 && b != 0) {
                    ++shown;
                    ++len;
                }
                if (b == 13 || len > size_t(kTextLineMax)) {
                    closed = true;
                    break;
                }
            }
            fed_ = raw_->end() - (n - k);
            size_ += shown;
            if (closed) {
                openLine();
                current = lineCount() - 1;
            }
            continue;
        }
        // The line written to holds its own text; what came is kept in the
        // last line's range, which then must not show it.
        if (!isOwn(last))
            makeOwn(last);
        if (current != last)
            makeOwn(current);
        std::string &t = own_[current];
        // A run of ordinary bytes that does not overfill a clean line goes in at once.
        if (t.size() <= size_t(kTextLineMax) && t.find('\0') == std::string::npos) {
            const size_t room = size_t(kTextLineMax) + 1 - t.size();
            size_t run = 0;
            while (run < room && k + run < n && p[k + run] != 13 && p[k + run] != 10 && p[k + run] != 0)
                ++run;
            if (run > 0) {
                t.append(reinterpret_cast<const char *>(p + k), run);
                ownBytes_ += run;
                shiftAfter(current, static_cast<ptrdiff_t>(run));
                size_ += run;
                fed_ += run;
                k += run;
                if (t.size() > size_t(kTextLineMax)) {
                    openLine();
                    ++current; // a new line, or one the user typed after this one
                }
                continue;
            }
        }
        const uint8_t b = p[k++];
        ++fed_;
        if (b != 10)
            appendOwn(current, static_cast<char>(b));
        if (b == 13) {
            openLine();
            ++current;
        }
        if (std::min(lineLength(current), size_t(kReadCap)) > size_t(kTextLineMax)) {
            openLine();
            ++current;
        }
    }
}

size_t LineStore::dropFront(int n)
{
    n = std::min(n, lineCount() - 1);
    if (n <= 0)
        return 0;
    const size_t gone = lineStart(n);
    // The index moves down in place, with no copy of it: line i + n becomes
    // line i. A mark is written only once every line that reads the old mark
    // at its place has been read, and each line is read before it is written.
    const auto first = static_cast<size_t>(n);
    const size_t count = rawRel_.size();
    uint64_t oldMark = 0, oldRawMark = 0;
    std::map<size_t, uint64_t> far;
    far.swap(rawFar_); // read from here, rawFar_ filled anew
    for (size_t i = first; i < count; ++i) {
        if (i == first || i % kBlock == 0) {
            oldMark = marks_[i / kBlock];
            oldRawMark = rawMarks_[i / kBlock];
        }
        const size_t start = oldMark + rel_[i] - gone;
        const uint64_t raw = rawRel_[i] < farFrom_ ? oldRawMark + rawRel_[i] : far.at(i);
        const size_t k = i - first;
        if (k % kBlock == 0) {
            marks_[k / kBlock] = start;
            rawMarks_[k / kBlock] = raw;
        }
        rel_[k] = static_cast<uint32_t>(start - marks_[k / kBlock]);
        setRawFrom(k, raw);
    }
    truncateIndex(static_cast<int>(count - first));
    size_ -= gone;
    dropLinesBelow(own_, n);
    recountOwn();
    releaseUnneeded();
    return gone;
}

void LineStore::recountOwn()
{
    ownBytes_ = 0;
    for (const auto &[line, text] : own_)
        ownBytes_ += kNode + text.size();
}

// The received bytes before the first line read from them are needed no more.
void LineStore::releaseUnneeded()
{
    int first = 0; // the first line read from them
    for (auto k = own_.begin(); k != own_.end() && k->first == first; ++k)
        ++first;
    const uint64_t low = first < lineCount() ? rawFrom(static_cast<size_t>(first)) : fed_;
    raw_->release(reader_, std::max(low, raw_->begin()));
}

int LineStore::lineOfReceived(uint64_t pos) const
{
    // The block, then the line in it: the first line starting after pos is
    // in that block or is the next block's first.
    const auto *const afterMark = std::upper_bound(rawMarks_.begin(), rawMarks_.end(), pos);
    if (afterMark == rawMarks_.begin())
        return 0;
    const auto block = static_cast<size_t>(afterMark - rawMarks_.begin()) - 1;
    size_t lo = block * kBlock, hi = std::min(rawRel_.size(), lo + kBlock);
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (rawFrom(mid) <= pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::max(0, static_cast<int>(lo) - 1);
}

size_t LineStore::memoryHeld() const
{
    const size_t index = (rawRel_.size() + rel_.size()) * sizeof(uint32_t)
        + (rawMarks_.size() + marks_.size()) * sizeof(uint64_t) + rawFar_.size() * kNode;
    return (reader_ == 0 ? raw_->held() : 0) + index + ownBytes_;
}

void LineStore::reserveFor(size_t n)
{
    raw_->reserveFor(n);
    // A line closes after 65 characters at the most, or at each CR.
    roomFor(rawRel_, n);
    roomFor(rawMarks_, n / kBlock + 2);
    roomFor(rel_, n);
    roomFor(marks_, n / kBlock + 2);
}

} // namespace kivo
