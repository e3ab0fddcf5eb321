// The receive views' text, kept apart from any widget: lines numbered from 0
// held as bytes of the line's 8-bit code page. Both stores give the same line
// operations: a read gives at most kReadCap characters and empty text for a
// missing line, a replace writes only what comes before a zero character and
// does nothing for a missing line, an empty store has one empty line 0.
#pragma once

#include "ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

constexpr int kReadCap = 4096;

// What a replace writes of s: the part before its first zero.
inline std::string_view beforeZero(std::string_view s)
{
    const size_t zero = s.find('\0');
    return zero == std::string_view::npos ? s : s.substr(0, zero);
}

// Text as one byte array, lines separated by '\n', with the start of each line.
class LineStore {
public:
    LineStore() : starts_ { 0 } { }

    int lineCount() const { return static_cast<int>(starts_.size()); }
    bool has(int i) const { return i >= 0 && i < lineCount(); }
    std::string line(int i) const;
    void replaceLine(int i, std::string_view s);
    void appendLine();
    void setAll(std::string_view s);
    // The same as replaceLine(i, line(i) + s), without copying the line.
    void appendTo(int i, std::string_view s);

    // Uncapped, for drawing and for the rules' checks.
    size_t lineLength(int i) const { return lineEnd(i) - lineStart(i); }
    size_t lineStart(int i) const { return starts_[static_cast<size_t>(i)]; }
    size_t lineEnd(int i) const { return i + 1 < lineCount() ? starts_[static_cast<size_t>(i) + 1] - 1 : text_.size(); }
    int lineOf(size_t pos) const;

    // The whole text; offsets count bytes, each line break one.
    size_t size() const { return text_.size(); }
    const char *data() const { return text_.data(); }
    char at(size_t pos) const { return text_[pos]; }
    std::string slice(size_t from, size_t to) const { return text_.substr(from, to - from); }
    // Bytes from..to replaced by s, which may hold line breaks. Returns the
    // first line whose text changed.
    int edit(size_t from, size_t to, std::string_view s);
    size_t bytesHeld() const { return text_.size(); }
    // The text with its index of line starts.
    size_t memoryHeld() const { return text_.size() + starts_.size() * sizeof(size_t); }
    // Lines 0..n-1 go (never the last line); returns the bytes they held.
    size_t dropFront(int n);
    // Room for what n received bytes can add at most (each a CR: two bytes
    // and a line), so that taking them allocates nothing large. Throws
    // std::bad_alloc when the memory is not there.
    void reserveFor(size_t n);

private:
    void reindexFrom(int line);

    ByteBuffer text_;
    std::vector<size_t> starts_; // never empty
};

// The decimal view: the received bytes and how many of them each line holds,
// formatted as "<value> " each only when a line is read. A line that was
// replaced (by the user, a command or a write the rules could not keep as
// values) holds its own text instead.
class DecimalLines {
public:
    DecimalLines() : counts_ { 0 }, marks_ { 0 } { }

    int lineCount() const { return static_cast<int>(counts_.size()); }
    bool has(int i) const { return i >= 0 && i < lineCount(); }
    std::string line(int i) const;
    void replaceLine(int i, std::string_view s);
    void appendLine();
    void setAll(std::string_view s);
    // The same as replaceLine(i, line(i) + "<b> "); returns the length of a
    // read of line i afterwards (0 when it does not exist).
    size_t appendValue(int i, uint8_t b);
    // appendValue for p[0], p[1], ... until a read of line i grows past
    // closeAbove (closed is then set) or the bytes run out; returns how many
    // bytes it took.
    size_t appendValues(int i, const uint8_t *p, size_t n, size_t closeAbove, bool &closed);

    std::string text() const; // lines joined by '\n'
    size_t lineLength(int i) const; // uncapped
    size_t bytesHeld() const { return bytes_.size(); }
    size_t memoryHeld() const;
    // The line that holds value number v (counted over all lines' values).
    int lineOfValue(size_t v) const;
    // Lines 0..n-1 go (never the last line).
    void dropFront(int n);
    // As LineStore::reserveFor.
    void reserveFor(size_t n);

private:
    struct Own {
        std::string text;
        bool values = false; // the line's values follow its text
    };
    size_t runStart(int i) const;
    std::string full(int i) const;
    void remark(int from);
    void setOwn(int i, std::string s);

    ByteBuffer bytes_; // every value, in the order the lines hold them
    std::vector<uint8_t> counts_; // values of each line (at most ~42: a line closes at 81 characters)
    std::vector<uint64_t> marks_; // where the values of line 64k start
    std::map<int, Own> own_; // lines with text of their own
    size_t lastLength_ = 0; // characters of the last line
    bool lastPlain_ = true; // the last line is values only, or clean text then values
};

} // namespace kivo
