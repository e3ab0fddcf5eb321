// A growable byte array on realloc: a large one grows by remapping its pages
// instead of copying tens of megabytes while the receive views get longer.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

// Keeps bytes in one malloc block: p_ is the block, cap_ its length and size_ the part in use.
// Writers call reserve first and copy afterwards, since growing may move the block and leave
// earlier data() pointers dangling. The destructor frees p_, which is why copying is deleted.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { std::free(p_); }
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;

    size_t size() const { return size_; }
    const char *data() const { return p_ ? p_ : ""; }
    char operator[](size_t i) const { return p_[i]; }

    void append(const char *s, size_t n)
    {
        reserve(size_ + n);
        if (n)
            std::memcpy(p_ + size_, s, n);
        size_ += n;
    }
    void append(const std::string &s) { append(s.data(), s.size()); }
    void push_back(char c) { append(&c, 1); }
    // Only ever shortens.
    void truncate(size_t n)
    {
        if (n < size_)
            size_ = n;
    }
    void replace(size_t pos, size_t len, const std::string &s)
    {
        // pos + len must not exceed size_, or this unsigned subtraction wraps.
        const size_t tail = size_ - pos - len;
        reserve(size_ - len + s.size());
        // The tail moves before s is copied in, which could overwrite it. Putting four bytes over
        // two at pos 1 of six moves the last three from 3 to 5; size_ becomes 8.
        std::memmove(p_ + pos + s.size(), p_ + pos + len, tail);
        if (!s.empty())
            std::memcpy(p_ + pos, s.data(), s.size());
        size_ = size_ - len + s.size();
    }
    std::string substr(size_t pos, size_t n) const { return std::string(data() + pos, n); }
    void assign(const std::string &s)
    {
        size_ = 0;
        shrink();
        append(s);
    }
    void reserve(size_t need)
    {
        if (need <= cap_)
            return;
        // Growing by half keeps repeated small appends cheap: a full 1000 bytes needing 1001
        // become 1500.
        size_t cap = cap_ + cap_ / 2;
        if (cap < need)
            cap = need;
        if (cap < 256)
            cap = 256;
        void *q = std::realloc(p_, cap);
        if (!q)
            throw std::bad_alloc();
        p_ = static_cast<char *>(q);
        cap_ = cap;
    }
    // Gives memory back, as after a Clear.
    void shrink()
    {
        // Freed here because realloc to zero bytes is not portable.
        if (size_ == 0) {
            std::free(p_);
            p_ = nullptr;
            cap_ = 0;
        } else if (void *q = std::realloc(p_, size_)) {
            p_ = static_cast<char *>(q);
            cap_ = size_;
        }
    }

private:
    char *p_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};
