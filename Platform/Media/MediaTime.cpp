/*
 * Does the arithmetic, ordering and rescaling of media times. Numeric work runs in 128-bit
 * integers and is narrowed to 64 bits only after a range check; a result that cannot fit becomes
 * an infinity. Non-numeric times are sorted out before any division or cross-multiplication,
 * because their timescale is 0.
 */
#include "Platform/Media/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace platform {

namespace {

// Products of a 64-bit value and two 32-bit timescales need at most 126 bits, so exact arithmetic fits here.
__extension__ typedef __int128 Int128;

constexpr Int128 kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr Int128 kInt64Min = std::numeric_limits<std::int64_t>::min();

// Callers test this before casting to 64 bits, since the cast alone would silently lose the high
// bits.
bool fitsInt64(Int128 v) {
    return v >= kInt64Min && v <= kInt64Max;
}

Int128 absolute(Int128 v) {
    return v < 0 ? -v : v;
}

// n / d with ties away from zero; d > 0.
Int128 divideRoundingHalfAway(Int128 n, Int128 d) {
    // Division truncates toward zero, so the remainder has the sign of n. For -3 / 2, q is -1 and
    // r is -1; twice |r| reaches d, and q moves to -2. For -5 / 4 it does not, and q stays -1.
    Int128 q = n / d;
    const Int128 r = n % d;
    if (2 * absolute(r) >= d) {
        q += n < 0 ? -1 : 1;
    }
    return q;
}

// Position in the total order; numeric times share one rank and compare by value.
int rank(const MediaTime& t) {
    if (!t.isValid()) {
        return 4;
    }
    if (t.isIndefinite()) {
        return 3;
    }
    if (t.isPositiveInfinity()) {
        return 2;
    }
    if (t.isNegativeInfinity()) {
        return 0;
    }
    return 1;
}

// Zero counts as positive, but callers pass only values tied to an overflow, which are never zero.
MediaTime infinityOfSign(Int128 sign) {
    return sign < 0 ? MediaTime::negativeInfinity() : MediaTime::positiveInfinity();
}

// a + b, or a - b when `subtract`.
MediaTime addOrSubtract(const MediaTime& a, const MediaTime& b, bool subtract) {
    // The order of these checks sets precedence: invalid beats infinite, infinite beats
    // indefinite, and only numeric times reach the arithmetic.
    if (!a.isValid() || !b.isValid()) {
        return MediaTime::invalid();
    }
    // Subtracting an infinity is adding the opposite one, so b's sign is swapped here and the rest
    // treats both operations as a sum.
    const bool bPositiveInfinite = subtract ? b.isNegativeInfinity() : b.isPositiveInfinity();
    const bool bNegativeInfinite = subtract ? b.isPositiveInfinity() : b.isNegativeInfinity();
    const bool aInfinite = a.isPositiveInfinity() || a.isNegativeInfinity();
    const bool bInfinite = bPositiveInfinite || bNegativeInfinite;
    if (aInfinite && bInfinite) {
        // Same direction stays infinite; opposite directions have no meaningful sum.
        if (a.isPositiveInfinity() == bPositiveInfinite) {
            return a;
        }
        return MediaTime::invalid();
    }
    if (aInfinite) {
        return a;
    }
    if (bInfinite) {
        return bPositiveInfinite ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
    }
    if (a.isIndefinite() || b.isIndefinite()) {
        return MediaTime::indefinite();
    }

    // The exact result is numerator / denominator seconds.
    const Int128 bValue = subtract ? -Int128(b.value()) : Int128(b.value());
    Int128 numerator;
    Int128 denominator;
    std::int64_t timescale;
    if (a.timescale() == b.timescale()) {
        numerator = Int128(a.value()) + bValue;
        denominator = a.timescale();
        timescale = a.timescale();
    } else {
        // 1/4 + 1/6 gives numerator 1*6 + 1*4 = 10 and denominator 24. The common timescale is 12,
        // and 10 * 12 / 24 = 5, so the sum is exactly 5/12.
        numerator = Int128(a.value()) * b.timescale() + bValue * a.timescale();
        denominator = Int128(a.timescale()) * b.timescale();
        timescale = std::lcm(std::int64_t(a.timescale()), std::int64_t(b.timescale()));
        if (timescale > MediaTime::kMaxTimescale) {
            timescale = MediaTime::kMaxTimescale;
        }
    }
    // Each pass starts again from the exact fraction, so rounding errors do not build up as the
    // timescale is halved. Integer halving of a positive timescale always reaches 1, which ends
    // the loop.
    for (;;) {
        const Int128 value = divideRoundingHalfAway(numerator * timescale, denominator);
        if (fitsInt64(value)) {
            return MediaTime::make(std::int64_t(value), std::int32_t(timescale));
        }
        if (timescale == 1) {
            return infinityOfSign(numerator);
        }
        timescale /= 2;
    }
}

} // namespace

MediaTime MediaTime::makeWithSeconds(double seconds, std::int32_t preferredTimescale) {
    if (std::isnan(seconds) || preferredTimescale <= 0) {
        return invalid();
    }
    if (std::isinf(seconds)) {
        return seconds > 0 ? positiveInfinity() : negativeInfinity();
    }
    // 2^63 exactly: rounded values strictly inside (-2^63, 2^63) fit, and -2^63 itself does too.
    constexpr double kLimit = 9223372036854775808.0;
    // 1e10 seconds at timescale 1e9 would need 1e19 ticks, above the limit of about 9.22e18; at
    // 5e8 it needs 5e18 and fits.
    for (std::int32_t timescale = preferredTimescale;; timescale /= 2) {
        const double ticks = std::round(seconds * double(timescale));
        // The range check must precede the cast, because converting an out-of-range double to an
        // integer is undefined. The upper bound is strict since 2^63 itself does not fit.
        if (ticks < kLimit && ticks >= -kLimit) {
            return make(std::int64_t(ticks), timescale);
        }
        if (timescale == 1) {
            return seconds > 0 ? positiveInfinity() : negativeInfinity();
        }
    }
}

double MediaTime::seconds() const {
    if (isPositiveInfinity()) {
        return std::numeric_limits<double>::infinity();
    }
    if (isNegativeInfinity()) {
        return -std::numeric_limits<double>::infinity();
    }
    if (!isNumeric()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return double(value_) / double(timescale_);
}

MediaTime MediaTime::convertScale(std::int32_t newTimescale, Rounding rounding) const {
    if (newTimescale <= 0) {
        return invalid();
    }
    // An unchanged timescale returns the value as it is, without rounding.
    if (!isNumeric() || newTimescale == timescale_) {
        return *this;
    }
    const Int128 numerator = Int128(value_) * newTimescale;
    Int128 converted;
    if (rounding == Rounding::TruncateWhenCoarser && newTimescale < timescale_) {
        converted = numerator / timescale_;
    } else {
        converted = divideRoundingHalfAway(numerator, timescale_);
    }
    // Keeps a small negative time from turning into zero: -1 tick at timescale 1000 taken to
    // timescale 10 truncates to 0 and is set to -1.
    if (rounding == Rounding::TruncateWhenCoarser && converted == 0 && value_ < 0) {
        converted = -1;
    }
    if (!fitsInt64(converted)) {
        return infinityOfSign(converted);
    }
    return make(std::int64_t(converted), newTimescale);
}

std::weak_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    const int rankA = rank(a);
    const int rankB = rank(b);
    // Two non-numeric times of equal rank are the same kind, so they compare equal here and skip
    // the cross-multiplication.
    if (rankA != rankB || !a.isNumeric()) {
        return rankA <=> rankB;
    }
    // Timescales are positive, so cross-multiplying keeps the order: 1/2 against 2/4 compares 1*4
    // with 2*2. The ordering is weak because such equal times can still differ in value and
    // timescale.
    const Int128 left = Int128(a.value()) * b.timescale();
    const Int128 right = Int128(b.value()) * a.timescale();
    return left < right ? std::weak_ordering::less
                        : (left > right ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
    return addOrSubtract(a, b, false);
}

MediaTime operator-(const MediaTime& a, const MediaTime& b) {
    return addOrSubtract(a, b, true);
}

} // namespace platform
