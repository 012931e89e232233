#pragma once

// The kit's one compare-assign(-notify) step: a property changes, repaints and
// notifies only when its value really changes. A NaN counts as equal to a NaN, so
// a binding that keeps delivering one does not notify on every delivery.

#include <QObject>

#include <cmath>
#include <type_traits>
#include <utility>

namespace quietlume {

template <typename T>
bool sameValue(const T &a, const T &b)
{
    if constexpr (std::is_floating_point_v<T>)
        return a == b || (std::isnan(a) && std::isnan(b));
    else
        return a == b;
}

// Stores `value` in `member`; true when that changed it.
template <typename T, typename U>
bool assignChanged(T &member, U &&value)
{
    if (sameValue<T>(member, value)) return false;
    member = std::forward<U>(value);
    return true;
}

// Stores `value` in `member` and, when that changed it, emits `signal` of `owner`.
template <typename Owner, typename Receiver, typename T, typename U>
bool assignChanged(Owner *owner, T &member, U &&value, void (Receiver::*signal)())
{
    if (!assignChanged(member, std::forward<U>(value))) return false;
    (static_cast<Receiver *>(owner)->*signal)();
    return true;
}

}  // namespace quietlume
