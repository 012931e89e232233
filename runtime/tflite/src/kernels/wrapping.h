// Integer arithmetic that wraps on overflow, as two's-complement hardware does, instead
// of being undefined: a file's constants may hold any value.
#pragma once

#include <limits>
#include <type_traits>

namespace quietlume::tflite {

template <class T>
T wrapAdd(T a, T b)
{
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    } else {
        return static_cast<T>(a + b);
    }
}

template <class T>
T wrapSub(T a, T b)
{
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
    } else {
        return static_cast<T>(a - b);
    }
}

template <class T>
T wrapMul(T a, T b)
{
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
    } else {
        return static_cast<T>(a * b);
    }
}

// The one quotient that overflows (lowest / -1) wraps back to lowest.
template <class T>
bool quotientOverflows(T a, T b)
{
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return a == std::numeric_limits<T>::lowest() && b == T(-1);
    } else {
        return false;
    }
}

}  // namespace quietlume::tflite
