// A growable byte array: a large one lives in pages of its own and grows by
// remapping them, so the receive views neither copy tens of megabytes as they
// get longer nor leave the old copies behind in the heap.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { release(); }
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
        const size_t tail = size_ - pos - len;
        reserve(size_ - len + s.size());
        std::memmove(p_ + pos + s.size(), p_ + pos + len, tail);
        if (!s.empty())
            std::memcpy(p_ + pos, s.data(), s.size());
        size_ = size_ - len + s.size();
    }
    // The first n bytes go; the memory stays for what comes.
    void eraseFront(size_t n)
    {
        n = n < size_ ? n : size_;
        if (n)
            std::memmove(p_, p_ + n, size_ - n);
        size_ -= n;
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
        size_t cap = cap_ + cap_ / 2;
        if (cap < need)
            cap = need;
        if (cap < 256)
            cap = 256;
        if (cap >= kMapFrom && kivo::pagesOfTheirOwn()) {
            const size_t page = kivo::pageSize();
            cap = (cap + page - 1) / page * page;
            void *q = mapped_ ? kivo::growPages(p_, cap_, cap) : kivo::mapPages(cap);
            if (!q)
                throw std::bad_alloc();
            if (!mapped_) {
                if (size_)
                    std::memcpy(q, p_, size_);
                std::free(p_);
            }
            p_ = static_cast<char *>(q);
            cap_ = cap;
            mapped_ = true;
            return;
        }
        void *q = std::realloc(p_, cap);
        if (!q)
            throw std::bad_alloc();
        p_ = static_cast<char *>(q);
        cap_ = cap;
    }
    // Gives memory back, as after a Clear.
    void shrink()
    {
        if (size_ == 0) {
            release();
        } else if (mapped_) {
            return; // kept: it only grows again
        } else if (void *q = std::realloc(p_, size_)) {
            p_ = static_cast<char *>(q);
            cap_ = size_;
        }
    }

private:
    static constexpr size_t kMapFrom = 1 << 20;

    void release()
    {
        if (mapped_)
            kivo::unmapPages(p_, cap_);
        else
            std::free(p_);
        p_ = nullptr;
        cap_ = 0;
        mapped_ = false;
    }

    char *p_ = nullptr;
    bool mapped_ = false;
    size_t size_ = 0;
    size_t cap_ = 0;
};
