// The text receive view's text, kept apart from any widget: lines held as
// bytes of the line's 8-bit code page, with the line operations of Lines.h.
#pragma once

#include "receive/ByteBuffer.h"
#include "receive/Lines.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// Text as one byte array, lines separated by '\n', with the start of each line.
class LineStore final : public ByteLines {
public:
    LineStore() : starts_ { 0 } { }

    int lineCount() const override { return static_cast<int>(starts_.size()); }
    std::string line(int i) const override;
    void replaceLine(int i, std::string_view s) override;
    void appendLine() override;
    void setAll(std::string_view s) override;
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

} // namespace kivo
