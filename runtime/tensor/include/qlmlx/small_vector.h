/*
 * Stores elements either in an inline array or in one heap block, and reaches both through data(),
 * so the rest of the code does not care which is in use. Growth goes through reserve() and
 * grow_to(), which copy the elements to a larger block and free the old one; that invalidates
 * pointers, references and iterators. Insertions first open a gap with open_gap() and then fill
 * it. Copies go through assign(), while moves go through take(), which steals a heap block but has
 * to copy inline elements.
 */
#pragma once
// A vector of trivially copyable elements that keeps up to N of them inside
// the object and goes to the heap only beyond. Shapes and strides live in one
// of these so that making a view or an output of up to N dimensions allocates
// nothing. The interface follows std::vector's, as far as the code base uses it.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace qlmlx {

template <class T, size_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved with memcpy");
    static_assert(N > 0);

public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    SmallVector() = default;
    explicit SmallVector(size_t count) { resize(count); }
    SmallVector(size_t count, const T& value) { assign(count, value); }
    // The iterator constraint keeps a call such as (4, 0) with two integers away from this
    // overload, so it means four zeros rather than a range.
    template <std::input_iterator It>
    SmallVector(It first, It last)
    {
        assign(first, last);
    }
    SmallVector(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    // Lets code that builds a std::vector hand it over where a shape is wanted.
    SmallVector(const std::vector<T>& values) { assign(values.begin(), values.end()); }  // NOLINT: implicit

    SmallVector(const SmallVector& other) { assign(other.begin(), other.end()); }
    SmallVector(SmallVector&& other) noexcept { take(other); }
    SmallVector& operator=(const SmallVector& other)
    {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    SmallVector& operator=(SmallVector&& other) noexcept
    {
        // Without this check a self-move would free its own block before taking it. The release
        // must come first because take() overwrites heap_ without freeing it, and leaves it
        // untouched when other is inline.
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    SmallVector& operator=(std::initializer_list<T> values)
    {
        assign(values.begin(), values.end());
        return *this;
    }
    ~SmallVector() { release(); }

    std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

    // Element access.
    T* data() { return heap_ ? heap_ : inline_; }
    const T* data() const { return heap_ ? heap_ : inline_; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    T& at(size_t i)
    {
        check_index(i);
        return data()[i];
    }
    const T& at(size_t i) const
    {
        check_index(i);
        return data()[i];
    }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    // The vector must not be empty: size_ - 1 would wrap around to a huge index.
    T& back() { return data()[size_ - 1]; }
    const T& back() const { return data()[size_ - 1]; }

    // Iterators.
    iterator begin() { return data(); }
    const_iterator begin() const { return data(); }
    const_iterator cbegin() const { return data(); }
    iterator end() { return data() + size_; }
    const_iterator end() const { return data() + size_; }
    const_iterator cend() const { return data() + size_; }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // Capacity.
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    // capacity_ is 0 while the elements are inline, so N is reported instead.
    size_t capacity() const { return heap_ ? capacity_ : N; }
    void reserve(size_t wanted)
    {
        if (wanted > capacity()) grow_to(wanted);
    }
    // Does nothing: a vector that has gone to the heap keeps its block even when its elements
    // would fit inline again.
    void shrink_to_fit() {}

    // Modifiers.
    void clear() { size_ = 0; }
    void push_back(const T& value)
    {
        const T copy = value;  // value may live in this vector and move on growth
        if (size_ == capacity()) grow_to(size_ + 1);
        data()[size_++] = copy;
    }
    template <class... A>
    T& emplace_back(A&&... args)
    {
        push_back(T(std::forward<A>(args)...));
        return back();
    }
    void pop_back() { --size_; }
    void resize(size_t count) { resize(count, T{}); }
    // Fills only the slots from the old size up to count; shrinking just lowers size_ and keeps
    // the storage. The copy is taken first because value may refer to an element that reserve()
    // moves.
    void resize(size_t count, const T& value)
    {
        const T copy = value;
        reserve(count);
        for (size_t i = size_; i < count; ++i) data()[i] = copy;
        size_ = count;
    }
    void assign(size_t count, const T& value)
    {
        // Copied before the refill, since value may be one of the elements about to be
        // overwritten. Setting size_ to 0 then makes resize() write every slot.
        const T copy = value;
        size_ = 0;
        resize(count, copy);
    }
    template <std::input_iterator It>
    void assign(It first, It last)
    {
        size_ = 0;
        if constexpr (std::contiguous_iterator<It> && std::is_same_v<std::iter_value_t<It>, T>) {
            // Shapes are copied on every view: one block move, which also allows a
            // range inside this vector (it cannot need more room than it has).
            const size_t count = static_cast<size_t>(last - first);
            reserve(count);
            if (count) std::memmove(data(), std::to_address(first), count * sizeof(T));
            size_ = count;
        } else {
            // A multi-pass range can be measured first, so it needs at most one allocation; a
            // single-pass one grows as it is read. Elements are converted to T one by one.
            if constexpr (std::forward_iterator<It>) reserve(static_cast<size_t>(std::distance(first, last)));
            for (; first != last; ++first) push_back(static_cast<T>(*first));
        }
    }
    void assign(std::initializer_list<T> values) { assign(values.begin(), values.end()); }

    iterator insert(const_iterator pos, const T& value) { return insert(pos, size_t{1}, value); }
    iterator insert(const_iterator pos, size_t count, const T& value)
    {
        const T copy = value;
        const size_t at = open_gap(pos, count);
        std::fill_n(data() + at, count, copy);
        return data() + at;
    }
    template <std::input_iterator It>
    iterator insert(const_iterator pos, It first, It last)
    {
        // Collected first: the range may point into this vector.
        const SmallVector values(first, last);
        // The gap is opened only after the values are collected, as it may reallocate and shifts
        // the tail. The result is built from the index because pos may no longer be valid.
        const size_t at = open_gap(pos, values.size());
        if (!values.empty()) std::memcpy(data() + at, values.data(), values.size() * sizeof(T));
        return data() + at;
    }
    iterator insert(const_iterator pos, std::initializer_list<T> values)
    {
        return insert(pos, values.begin(), values.end());
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last)
    {
        const size_t from = static_cast<size_t>(first - begin());
        const size_t count = static_cast<size_t>(last - first);
        T* d = data();
        // Closes the hole by moving the tail down: erasing indexes 1 and 2 of five elements moves
        // two elements from index 3 to index 1. The regions may overlap, hence memmove.
        if (count) std::memmove(d + from, d + from + count, (size_ - from - count) * sizeof(T));
        size_ -= count;
        return d + from;
    }
    void swap(SmallVector& other) noexcept
    {
        SmallVector tmp(std::move(other));
        other = std::move(*this);
        *this = std::move(tmp);
    }

    friend bool operator==(const SmallVector& a, const SmallVector& b)
    {
        // Sizes are compared first because std::equal reads as many elements from b as a has.
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
    friend auto operator<=>(const SmallVector& a, const SmallVector& b)
    {
        // A proper prefix orders first, so {2, 3} is less than {2, 3, 1}.
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    void check_index(size_t i) const
    {
        if (i >= size_) throw std::out_of_range("SmallVector index out of range");
    }
    // Makes room for count elements at pos and returns pos as an index.
    size_t open_gap(const_iterator pos, size_t count)
    {
        // The index is taken before reserve(), which may free the block pos points into.
        const size_t at = static_cast<size_t>(pos - begin());
        reserve(size_ + count);
        T* d = data();
        // Shifts the tail up by count; for four elements, a gap of two at index 1 moves three
        // elements to index 3. The gap holds stale values until the caller fills it.
        if (count) std::memmove(d + at + count, d + at, (size_ - at) * sizeof(T));
        size_ += count;
        return at;
    }
    void grow_to(size_t wanted)
    {
        // At least doubles, so repeated push_back() calls copy each element a constant number of
        // times on average. With N = 8 the first growth gives 16.
        const size_t new_capacity = std::max(wanted, capacity() * 2);
        // Allocated before any member changes, so a failed allocation leaves the vector as it was.
        // The old block is released only after its elements are copied out.
        T* fresh = std::allocator<T>().allocate(new_capacity);
        if (size_) std::memcpy(fresh, data(), size_ * sizeof(T));
        release();
        heap_ = fresh;
        capacity_ = new_capacity;
    }
    void release()
    {
        if (heap_) std::allocator<T>().deallocate(heap_, capacity_);
        heap_ = nullptr;
        capacity_ = 0;
    }
    // Leaves other empty; a heap block changes hands instead of being copied.
    void take(SmallVector& other)
    {
        // Expects this vector to own no heap block, as in a fresh object or after release().
        size_ = other.size_;
        if (other.heap_) {
            heap_ = other.heap_;
            capacity_ = other.capacity_;
            other.heap_ = nullptr;
            other.capacity_ = 0;
        } else if (size_) {
            std::memcpy(inline_, other.inline_, size_ * sizeof(T));
        }
        other.size_ = 0;
    }

    // Null while the elements are inline; otherwise an owned block of capacity_ elements.
    T* heap_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    // Not initialized by the default constructor; only the first size_ elements are meaningful,
    // and only while heap_ is null.
    T inline_[N];
};

}  // namespace qlmlx
