// The text receive view's text, kept apart from any widget: lines of bytes in
// the line's 8-bit code page, with the line operations of Lines.h.
#pragma once

#include "receive/ByteBuffer.h"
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

// A received line is read straight out of the received bytes (its range of
// them, without the LF and zero bytes the rules leave out), so the text view
// keeps no copy of what came. A line the user, a command or a write changed
// holds its own text instead. Offsets count the text as if its lines were
// joined by '\n'.
class LineStore final : public ByteLines {
public:
    // farFrom: how far a line's received bytes may start from its block's
    // first line's and still be held in 32 bits; only tests set it lower.
    explicit LineStore(uint64_t farFrom = kFar);

    int lineCount() const override { return static_cast<int>(rawRel_.size()); }
    std::string line(int i) const override;
    void replaceLine(int i, std::string_view s) override;
    void appendLine() override;
    void setAll(std::string_view s) override;

    // The text rules (ReceiveRules.h) for n received bytes; current is the
    // line they go to.
    void receive(int &current, const uint8_t *p, size_t n);
    // Read from the same received bytes as another store; empties this one.
    void shareReceived(const std::shared_ptr<ReceivedBytes> &bytes);
    const std::shared_ptr<ReceivedBytes> &received() const { return raw_; }
    // After a piece this store could not take whole: the rest of it goes to
    // no line, and the next piece is taken as usual.
    void catchUp();

    // Line i's text, uncapped, without a copy where it can be had: valid
    // until the store changes or the next call of lineView or at.
    std::string_view lineView(int i) const;
    // What a read gives (at most kReadCap characters), likewise.
    std::string_view readView(int i) const { return lineView(i).substr(0, size_t(kReadCap)); }
    size_t lineLength(int i) const { return lineEnd(i) - lineStart(i); }
    size_t lineStart(int i) const
    {
        const auto k = static_cast<size_t>(i);
        return marks_[k / kBlock] + rel_[k];
    }
    size_t lineEnd(int i) const { return i + 1 < lineCount() ? lineStart(i + 1) - 1 : size_; }
    int lineOf(size_t pos) const;

    size_t size() const { return size_; }
    char at(size_t pos) const;
    std::string slice(size_t from, size_t to) const;
    std::string text() const { return slice(0, size_); }
    // Bytes from..to replaced by s, which may hold line breaks. Returns the
    // first line whose text changed.
    int edit(size_t from, size_t to, std::string_view s);
    size_t bytesHeld() const { return size_; }
    // The index and the lines of their own; the received bytes too where
    // this store is their first reader (the text view of a pair).
    size_t memoryHeld() const;
    // Lines 0..n-1 go (never the last line); returns the characters they held.
    size_t dropFront(int n);
    // The line whose range of received bytes holds position pos.
    int lineOfReceived(uint64_t pos) const;
    uint64_t receivedFrom(int i) const { return rawFrom(static_cast<size_t>(i)); }
    // Room for what n received bytes can add at most, so that taking them
    // allocates nothing large. Throws std::bad_alloc when the memory is not there.
    void reserveFor(size_t n);

private:
    static constexpr size_t kBlock = 64; // lines per mark of the text and received offsets
    static constexpr uint64_t kFar = UINT32_MAX; // a received offset kept in rawFar_

    bool isOwn(int i) const { return !own_.empty() && own_.count(i) != 0; }
    uint64_t rawFrom(size_t k) const
    {
        const uint32_t r = rawRel_[k];
        return r < farFrom_ ? rawMarks_[k / kBlock] + r : rawFar_.at(k);
    }
    uint64_t rawEnd(int i) const { return i + 1 < lineCount() ? rawFrom(static_cast<size_t>(i) + 1) : fed_; }
    void pushLine(size_t start, uint64_t rawFrom);
    // Line k's received offset, its block's mark already set.
    void setRawFrom(size_t k, uint64_t rawFrom);
    void truncateIndex(int lines);
    void shiftAfter(int i, ptrdiff_t delta);
    void makeOwn(int i);
    void appendOwn(int i, char c);
    void openLine(); // the rules' new last line, read from what comes next
    void arrive(const uint8_t *p, size_t n);
    void releaseUnneeded();
    void recountOwn();

    std::shared_ptr<ReceivedBytes> raw_;
    int reader_ = 0;
    uint64_t fed_ = 0; // received bytes up to here belong to lines
    // Where each line's received bytes start, as the text offsets are kept:
    // a mark for each block of lines and 32 bits from it for each line; one
    // further off (a line of more than 4 GiB of bytes the rules leave out) in
    // rawFar_. Never empty.
    const uint64_t farFrom_;
    PodArray<uint32_t> rawRel_;
    PodArray<uint64_t> rawMarks_;
    std::map<size_t, uint64_t> rawFar_;
    PodArray<uint32_t> rel_; // each line's text offset from its block's mark
    PodArray<uint64_t> marks_; // text offset of lines 0, kBlock, 2 kBlock, ...
    size_t size_ = 0;
    std::map<int, std::string> own_; // lines with text of their own
    size_t ownBytes_ = 0; // what they hold, about
    mutable std::string scratch_;
};

} // namespace kivo
