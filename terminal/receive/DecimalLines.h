// The decimal receive view's text, kept apart from any widget.
#pragma once

#include "receive/ByteBuffer.h"
#include "receive/Lines.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The decimal view: the received bytes and how many of them each line holds,
// formatted as "<value> " each only when a line is read. A line that was
// replaced (by the user, a command or a write the rules could not keep as
// values) holds its own text instead.
class DecimalLines final : public ByteLines {
public:
    DecimalLines() : counts_ { 0 }, marks_ { 0 } { }

    int lineCount() const override { return static_cast<int>(counts_.size()); }
    std::string line(int i) const override;
    void replaceLine(int i, std::string_view s) override;
    void appendLine() override;
    void setAll(std::string_view s) override;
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
