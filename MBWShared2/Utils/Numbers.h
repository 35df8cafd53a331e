#pragma once
// Keeping numbers in range. No state; any thread.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <type_traits>

namespace mbw {

// The value kept within [lower, upper] (lower <= upper); a floating-point value that is not a number gives the
// lower bound.
template <std::totally_ordered T>
constexpr T clamped(const T& value, const std::type_identity_t<T>& lower, const std::type_identity_t<T>& upper) {
    if constexpr (std::is_floating_point_v<T>) {
        if (value != value)
            return lower;
    }
    return std::max(lower, std::min(value, upper));
}

// The value when it is finite, else the default (for infinities and values that are not numbers).
template <std::floating_point T>
T safeDefault(T value, std::type_identity_t<T> defaultValue) {
    return std::isfinite(value) ? value : defaultValue;
}

} // namespace mbw
