// A growable byte array: a large one lives in pages of its own and grows by
// remapping them, so the receive views neither copy tens of megabytes as they
// get longer nor leave the old copies behind in the heap.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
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
    size_t capacity() const { return cap_; }
    const char *data() const { return p_ ? p_ : ""; }
    // Null while nothing is held: for arrays of other types over the bytes.
    char *storage() { return p_; }
    const char *storage() const { return p_; }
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
                ::operator delete(p_);
            }
            p_ = static_cast<char *>(q);
            cap_ = cap;
            mapped_ = true;
            return;
        }
        // Through operator new, as every other allocation of the program.
        moveTo(static_cast<char *>(::operator new(cap)), cap);
    }
    // Gives memory back, as after a Clear.
    void shrink()
    {
        if (size_ == 0) {
            release();
        } else if (mapped_) {
            return; // kept: it only grows again
        } else if (size_ < cap_) {
            moveTo(static_cast<char *>(::operator new(size_, std::nothrow)), size_);
        }
    }

private:
    static constexpr size_t kMapFrom = size_t(1) << 20;

    // The bytes to q, which holds cap; nothing happens when q is null.
    void moveTo(char *q, size_t cap)
    {
        if (!q)
            return;
        if (size_)
            std::memcpy(q, p_, size_);
        ::operator delete(p_);
        p_ = q;
        cap_ = cap;
    }
    void release()
    {
        if (mapped_)
            kivo::unmapPages(p_, cap_);
        else
            ::operator delete(p_);
        p_ = nullptr;
        cap_ = 0;
        mapped_ = false;
    }

    char *p_ = nullptr;
    bool mapped_ = false;
    size_t size_ = 0;
    size_t cap_ = 0;
};

// An array of plain values in a ByteBuffer: an index that grows by megabytes
// the same way, without the copies a vector leaves behind in the heap.
template <typename T> class PodArray {
public:
    size_t size() const { return b_.size() / sizeof(T); }
    bool empty() const { return b_.size() == 0; }
    size_t capacity() const { return b_.capacity() / sizeof(T); }
    T &operator[](size_t i) { return begin()[i]; }
    const T &operator[](size_t i) const { return begin()[i]; }
    T *begin() { return reinterpret_cast<T *>(b_.storage()); }
    T *end() { return begin() + size(); }
    const T *begin() const { return reinterpret_cast<const T *>(b_.storage()); }
    const T *end() const { return begin() + size(); }
    T &back() { return begin()[size() - 1]; }
    const T &back() const { return begin()[size() - 1]; }
    void push_back(T v) { b_.append(reinterpret_cast<const char *>(&v), sizeof(T)); }
    void resize(size_t n)
    {
        if (n <= size()) {
            b_.truncate(n * sizeof(T));
            return;
        }
        b_.reserve(n * sizeof(T));
        while (size() < n)
            push_back(T {});
    }
    void clear() { b_.truncate(0); }
    void reserve(size_t n) { b_.reserve(n * sizeof(T)); }
    void shrink_to_fit() { b_.shrink(); }
    // The first n go.
    void eraseFront(size_t n) { b_.eraseFront(n * sizeof(T)); }

private:
    ByteBuffer b_;
};
