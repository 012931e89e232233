#pragma once

#include <cstddef>
#include <deque>
#include <optional>

namespace quietlume {

// A first-in, first-out buffer that holds at most `capacity` values and makes room
// by dropping its oldest: a reader that falls behind gets the latest picture of the
// user instead of an ever-growing backlog of stale ones.
template <typename T>
class NewestBuffer {
public:
    explicit NewestBuffer(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    // True when the oldest value was dropped to make room.
    bool push(T value)
    {
        const bool full = values_.size() >= capacity_;
        if (full) values_.pop_front();
        values_.push_back(std::move(value));
        return full;
    }

    std::optional<T> pop()
    {
        if (values_.empty()) return std::nullopt;
        T value = std::move(values_.front());
        values_.pop_front();
        return value;
    }

    std::size_t size() const { return values_.size(); }
    std::size_t capacity() const { return capacity_; }
    void clear() { values_.clear(); }

private:
    std::size_t capacity_;
    std::deque<T> values_;
};

}  // namespace quietlume
