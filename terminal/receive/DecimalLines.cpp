/*
 * Shows received bytes as lines of decimal values without storing that text: a line is a count of
 * bytes in the ReceivedBytes array, and its digits are made when it is read. The runs lie end to
 * end up to fed_, so a line's start is a sum of lengths, shortened by marks_. own_ holds text that
 * replaces or precedes a line's values, hidden_ counts bytes of a run that are not shown. arrive
 * stores new bytes first; appendValues, appendValue or skip then move fed_ over them.
 */
#include "receive/DecimalLines.h"

#include "receive/ByteCount.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kivo {

namespace {

struct Value {
    char text[4];
    uint8_t len;
};

const std::array<Value, 256> &values()
{
    static const std::array<Value, 256> v = [] {
        std::array<Value, 256> a {};
        for (int b = 0; b < 256; ++b) {
            const std::string s = std::to_string(b) + ' ';
            std::memcpy(a[static_cast<size_t>(b)].text, s.data(), s.size());
            a[static_cast<size_t>(b)].len = static_cast<uint8_t>(s.size());
        }
        return a;
    }();
    return v;
}

// A mark holds the start of each 64th line, so finding a run's start sums the counts of 63 lines
// at most.
constexpr int kMarkEvery = 64;

} // namespace

DecimalLines::DecimalLines() : raw_(std::make_shared<ReceivedBytes>()), counts_ { 0 }, marks_ { 0 }
{
    reader_ = raw_->addReader();
}

void DecimalLines::shareReceived(const std::shared_ptr<ReceivedBytes> &bytes)
{
    raw_ = bytes;
    reader_ = raw_->addReader();
    // What the array already holds is not shown: this view's runs begin at its end. setAll comes
    // last, as it releases up to fed_ under the new reader_.
    fed_ = raw_->end();
    setAll({});
}

size_t DecimalLines::memoryHeld() const
{
    constexpr size_t kNode = 64; // a map node with its string, about
    size_t own = 0;
    for (const auto &[line, o] : own_)
        own += kNode + o.text.capacity();
    own += hidden_.size() * kNode;
    return (reader_ == 0 ? raw_->held() : 0) + counts_.size() + marks_.size() * sizeof(uint64_t) + own;
}

uint64_t DecimalLines::runLength(int k) const
{
    uint64_t n = counts_[static_cast<size_t>(k)];
    if (!hidden_.empty())
        if (const auto h = hidden_.find(k); h != hidden_.end())
            n += h->second;
    return n;
}

int DecimalLines::lineOfValue(uint64_t pos) const
{
    const size_t block = static_cast<size_t>(std::upper_bound(marks_.begin(), marks_.end(), pos) - marks_.begin());
    int line = static_cast<int>(block == 0 ? 0 : block - 1) * kMarkEvery;
    uint64_t at = marks_[block == 0 ? 0 : block - 1];
    while (line + 1 < lineCount() && at + runLength(line) <= pos)
        at += runLength(line++);
    return line;
}

void DecimalLines::dropFront(int n)
{
    n = std::min(n, lineCount() - 1);
    if (n <= 0)
        return;
    // Taken first, while counts_, hidden_ and marks_ still go by the old line numbers. The marks
    // are rebuilt last, since remark sums the runs that remain.
    const uint64_t low = runStart(n);
    counts_.erase(counts_.begin(), counts_.begin() + n);
    dropLinesBelow(own_, n);
    dropLinesBelow(hidden_, n);
    marks_.assign(1, low);
    remark(0);
    raw_->release(reader_, low);
}

void DecimalLines::reserveFor(size_t n)
{
    // A line closes after 41 values at the least (each at least "0 ").
    const size_t lines = n / 41 + 2;
    raw_->reserveFor(n);
    roomFor(counts_, lines);
    roomFor(marks_, lines / kMarkEvery + 2);
}

uint64_t DecimalLines::runStart(int i) const
{
    const int from = i - i % kMarkEvery;
    uint64_t at = marks_[static_cast<size_t>(i / kMarkEvery)];
    for (int k = from; k < i; ++k)
        at += counts_[static_cast<size_t>(k)];
    for (auto h = hidden_.lower_bound(from); h != hidden_.end() && h->first < i; ++h)
        at += h->second;
    return at;
}

void DecimalLines::full(int i, std::string &out) const
{
    out.clear();
    bool withValues = true;
    if (!own_.empty())
        if (const auto own = own_.find(i); own != own_.end()) {
            out = own->second.text;
            withValues = own->second.values;
        }
    if (withValues) {
        const auto &v = values();
        const uint64_t s = runStart(i);
        // The count alone, not runLength: hidden bytes sit at the end of the run and are left out.
        const size_t n = counts_[static_cast<size_t>(i)];
        const std::string_view run = raw_->view(s, n);
        // Each value's four bytes go in whole, the next one over its tail.
        const size_t at = out.size();
        out.resize(at + run.size() * sizeof(Value::text));
        char *to = out.data() + at;
        for (const char c : run) {
            const Value &d = v[static_cast<uint8_t>(c)];
            // There is room for four characters a value and no value advances further than that,
            // so copying all four stays within out even for the last.
            std::memcpy(to, d.text, sizeof(d.text));
            to += d.len;
        }
        out.resize(static_cast<size_t>(to - out.data()));
    }
}

std::string DecimalLines::full(int i) const
{
    std::string out;
    full(i, out);
    return out;
}

std::string_view DecimalLines::readView(int i) const
{
    if (!has(i))
        return {};
    full(i, scratch_);
    return std::string_view(scratch_).substr(0, size_t(kReadCap));
}

// With a shared array the first view to get a piece appends it; for the others the end is then
// already past fed_, so it is not stored twice. Each view must have moved fed_ over a piece before
// the next arrives.
void DecimalLines::arrive(const uint8_t *p, size_t n)
{
    if (fed_ == raw_->end())
        raw_->append(p, n);
}

void DecimalLines::skip(size_t n)
{
    hide(n);
}

// The last line's run takes n more bytes it does not show; values come
// after them no more, so that the run stays one range.
void DecimalLines::hide(size_t n)
{
    if (n == 0)
        return;
    hidden_[lineCount() - 1] += n;
    fed_ += n;
    lastPlain_ = false;
}

size_t DecimalLines::lineLength(int i) const
{
    if (!has(i))
        return 0;
    if (i + 1 == lineCount())
        return lastLength_;
    return full(i).size();
}

std::string DecimalLines::line(int i) const
{
    if (!has(i))
        return {};
    std::string s = full(i);
    if (s.size() > size_t(kReadCap))
        s.resize(kReadCap);
    return s;
}

void DecimalLines::appendText(int i, std::string &out) const
{
    if (has(i))
        out += full(i);
}

std::string DecimalLines::text() const
{
    std::string out;
    for (int i = 0; i < lineCount(); ++i) {
        if (i)
            out.push_back('\n');
        out += full(i);
    }
    return out;
}

void DecimalLines::remark(int from)
{
    marks_.resize(static_cast<size_t>(from / kMarkEvery) + 1);
    uint64_t at = marks_.back();
    for (int k = from - from % kMarkEvery; k < lineCount(); ++k) {
        if (k % kMarkEvery == 0 && k / kMarkEvery >= static_cast<int>(marks_.size()))
            marks_.push_back(at);
        at += runLength(k);
    }
}

// Line i holds s as its own text; the values it held stay in the byte array
// (so that the lines after it keep theirs) but are no longer shown.
void DecimalLines::setOwn(int i, std::string s)
{
    const bool last = i + 1 == lineCount();
    if (last) {
        lastLength_ = s.size();
        // Values may follow by count only while the run is empty: bytes already in it are no
        // longer shown, and would reappear once appendValues sets own_'s values flag.
        lastPlain_ = counts_.back() == 0 && s.find('\0') == std::string::npos && runLength(i) == 0;
    }
    own_[i] = Own { std::move(s), false };
}

void DecimalLines::replaceLine(int i, std::string_view s)
{
    if (!has(i))
        return;
    s = beforeZero(s);
    if (s.find('\n') == std::string_view::npos) {
        setOwn(i, std::string(s));
        return;
    }
    // A line break in the text makes new lines after line i.
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t nl; (nl = s.find('\n', from)) != std::string_view::npos; from = nl + 1)
        parts.emplace_back(s.substr(from, nl - from));
    parts.emplace_back(s.substr(from));
    const int added = static_cast<int>(parts.size()) - 1;
    std::map<int, Own> moved;
    for (auto &[k, own] : own_)
        moved.emplace(k > i ? k + added : k, std::move(own));
    own_ = std::move(moved);
    std::map<int, uint64_t> hidden;
    for (const auto &[k, h] : hidden_)
        hidden.emplace(k >= i ? k + added : k, h);
    hidden_ = std::move(hidden);
    // The new lines sit where line i's values end; line i's values go to the last of them.
    counts_.insert(counts_.begin() + i, static_cast<size_t>(added), uint8_t(0));
    remark(i);
    for (int k = 0; k <= added; ++k)
        setOwn(i + k, std::move(parts[static_cast<size_t>(k)]));
}

void DecimalLines::appendLine()
{
    counts_.push_back(0);
    if ((lineCount() - 1) % kMarkEvery == 0)
        marks_.push_back(fed_);
    lastLength_ = 0;
    lastPlain_ = true;
}

void DecimalLines::setAll(std::string_view s)
{
    own_.clear();
    hidden_.clear();
    counts_.assign(1, 0);
    marks_.assign(1, fed_);
    raw_->release(reader_, fed_);
    if (s.empty()) {
        counts_.shrink_to_fit();
        marks_.shrink_to_fit();
    }
    lastLength_ = 0;
    lastPlain_ = true;
    size_t from = 0;
    for (int i = 0;; ++i) {
        const size_t nl = s.find('\n', from);
        const std::string_view part = s.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        if (!part.empty())
            setOwn(i, std::string(part)); // set text keeps zero characters
        if (nl == std::string_view::npos)
            break;
        appendLine();
        from = nl + 1;
    }
}

// Returns how many of the n bytes were used. closed tells that the line grew longer than
// closeAbove; the value that crossed it still belongs to this line.
size_t DecimalLines::appendValues(int i, const uint8_t *p, size_t n, size_t closeAbove, bool &closed)
{
    closed = false;
    if (!has(i) || n == 0)
        return n;
    size_t k = 0;
    if (i + 1 == lineCount() && lastPlain_) {
        // The usual case: values go to the end of the last line, one byte each.
        if (const auto own = own_.find(i); own != own_.end())
            own->second.values = true;
        const auto &v = values();
        size_t len = lastLength_;
        unsigned count = counts_.back();
        // As many values as cannot reach either bound even at their widest
        // ("255 ") are summed without asking after each.
        constexpr size_t widest = 4;
        const size_t bound = std::min(closeAbove, size_t(kReadCap) - widest);
        if (len < bound) {
            // With a bound of 80 an empty line takes up to 20 values at once, 80 characters at the
            // widest. Were they all zeros, len is only 40, and the loop below goes on to the 41st,
            // which makes 82 and closes the line.
            const size_t safe = std::min({ n, size_t(255 - count), (bound - len) / widest });
            len += bytecount::decimalWidth(p, safe);
            count += static_cast<unsigned>(safe);
            k = safe;
        }
        while (k < n && count < 255 && len + v[p[k]].len <= size_t(kReadCap)) {
            len += v[p[k++]].len;
            ++count;
            if (len > closeAbove) {
                closed = true;
                break;
            }
        }
        fed_ += k;
        counts_.back() = static_cast<uint8_t>(count);
        lastLength_ = len;
        if (closed || k == n)
            return k;
    }
    // Reached when the line is not the last or not plain, its count is at 255, or the next value
    // would pass kReadCap. One value goes by the letter, and the caller is left the rest.
    closed = appendValue(i, p[k]) > closeAbove;
    return k + 1;
}

size_t DecimalLines::appendValue(int i, uint8_t b)
{
    if (!has(i))
        return 0;
    const Value &d = values()[b];
    if (i + 1 == lineCount() && lastPlain_ && lastLength_ + d.len <= size_t(kReadCap) && counts_.back() < 255) {
        if (const auto own = own_.find(i); own != own_.end())
            own->second.values = true;
        ++fed_;
        ++counts_.back();
        lastLength_ += d.len;
        return lastLength_;
    }
    // Anything else goes by the letter: the read text, capped and cut, plus the value.
    std::string s = line(i);
    s.append(d.text, d.len);
    s.resize(beforeZero(s).size());
    const size_t len = std::min(s.size(), size_t(kReadCap));
    // The text now includes the values counted so far, and setOwn turns their display off so they
    // do not show twice. The new byte still lies in raw_, so hide adds it to the last run to keep
    // fed_ in step.
    setOwn(i, std::move(s));
    hide(1);
    return len;
}

} // namespace kivo
