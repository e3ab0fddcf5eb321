// The decimal receive view's text, kept apart from any widget.
#pragma once

#include "receive/Lines.h"
#include "receive/ReceivedBytes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The decimal view: how many of the received bytes each line holds,
// formatted as "<value> " each only when a line is read. A line that was
// replaced (by the user, a command or a write the rules could not keep as
// values) holds its own text instead. Each received byte belongs to one
// line's run: its values, then what the line took as text (hidden).
class DecimalLines final : public ByteLines {
public:
    DecimalLines();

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
    // Before the values of a piece: the piece is among the received bytes.
    void arrive(const uint8_t *p, size_t n);
    // n bytes of the piece go to no line (there is none to write to).
    void skip(size_t n);
    // As LineStore::catchUp.
    void catchUp() { hide(static_cast<size_t>(raw_->end() - fed_)); }
    // Read from the same received bytes as another store; empties this one.
    void shareReceived(const std::shared_ptr<ReceivedBytes> &bytes);
    const std::shared_ptr<ReceivedBytes> &received() const { return raw_; }
    // A read of line i without a copy where it can be had: valid until the
    // store changes or the next call.
    std::string_view readView(int i) const;

    std::string text() const; // lines joined by '\n'
    // Line i's whole text (uncapped) appended to out.
    void appendText(int i, std::string &out) const;
    size_t lineLength(int i) const; // uncapped
    // Received bytes in the lines' runs.
    size_t bytesHeld() const { return static_cast<size_t>(fed_ - marks_[0]); }
    // The index and the lines of their own; the received bytes too where
    // this store is their first reader.
    size_t memoryHeld() const;
    // The line whose run holds received byte pos.
    int lineOfValue(uint64_t pos) const;
    uint64_t receivedFrom(int i) const { return runStart(i); }
    // Lines 0..n-1 go (never the last line).
    void dropFront(int n);
    // As LineStore::reserveFor.
    void reserveFor(size_t n);

private:
    struct Own {
        std::string text;
        bool values = false; // the line's values follow its text
    };
    uint64_t runStart(int i) const;
    uint64_t runLength(int k) const;
    void full(int i, std::string &out) const;
    std::string full(int i) const;
    void remark(int from);
    void setOwn(int i, std::string s);
    void hide(size_t n);

    std::shared_ptr<ReceivedBytes> raw_;
    int reader_ = 0;
    uint64_t fed_ = 0; // received bytes up to here are in the lines' runs
    std::vector<uint8_t> counts_; // values of each line (at most ~42: a line closes at 81 characters)
    std::vector<uint64_t> marks_; // where the run of line 64k starts
    std::map<int, uint64_t> hidden_; // bytes a line's run holds past its values
    mutable std::string scratch_;
    std::map<int, Own> own_; // lines with text of their own
    size_t lastLength_ = 0; // characters of the last line
    bool lastPlain_ = true; // the last line is values only, or clean text then values
};

} // namespace kivo
