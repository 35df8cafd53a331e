#pragma once
// A rational media time: value / timescale seconds, or one of the non-numeric times (invalid, indefinite,
// positive or negative infinity). A plain value: copy it freely between threads.

#include <compare>
#include <cstdint>

namespace platform {

class MediaTime {
public:
    // Timescale that sums of times with different timescales are capped at (one nanosecond).
    static constexpr std::int32_t kMaxTimescale = 1'000'000'000;

    // How convertScale rounds a value that falls between two ticks of the new timescale.
    enum class Rounding {
        // Ties go away from zero: 1.5 -> 2, -1.5 -> -2.
        HalfAwayFromZero = 1,
        // Toward zero when the new timescale is coarser, HalfAwayFromZero when it is finer; a negative time never
        // rounds to zero (it becomes -1 tick instead). The host clock uses it.
        TruncateWhenCoarser = 4,
    };

    // The invalid time.
    constexpr MediaTime() = default;

    // value / timescale seconds; invalid when timescale is not positive.
    static constexpr MediaTime make(std::int64_t value, std::int32_t timescale) {
        return timescale > 0 ? MediaTime(value, timescale, kValid) : MediaTime();
    }
    // `seconds` expressed in ticks of `preferredTimescale`, ties rounded away from zero. When the value would not
    // fit in 64 bits the timescale is halved until it does. NaN gives invalid; ±infinity give the infinite times;
    // a timescale that is not positive gives invalid.
    static MediaTime makeWithSeconds(double seconds, std::int32_t preferredTimescale);

    static constexpr MediaTime zero() { return MediaTime(0, 1, kValid); }
    static constexpr MediaTime invalid() { return MediaTime(); }
    static constexpr MediaTime indefinite() { return MediaTime(0, 0, kValid | kIndefinite); }
    static constexpr MediaTime positiveInfinity() { return MediaTime(0, 0, kValid | kPositiveInfinity); }
    static constexpr MediaTime negativeInfinity() { return MediaTime(0, 0, kValid | kNegativeInfinity); }

    // Ticks and ticks per second. Meaningful only for numeric times (0 for the others).
    constexpr std::int64_t value() const { return value_; }
    constexpr std::int32_t timescale() const { return timescale_; }

    // Every time but invalid() is valid, including indefinite and the infinities.
    constexpr bool isValid() const { return (flags_ & kValid) != 0; }
    constexpr bool isIndefinite() const { return isValid() && (flags_ & kIndefinite) != 0; }
    constexpr bool isPositiveInfinity() const { return isValid() && (flags_ & kPositiveInfinity) != 0; }
    constexpr bool isNegativeInfinity() const { return isValid() && (flags_ & kNegativeInfinity) != 0; }
    // Valid and neither indefinite nor infinite: value and timescale mean something.
    constexpr bool isNumeric() const { return flags_ == kValid; }

    // value / timescale; NaN for invalid and indefinite, ±infinity for the infinite times.
    double seconds() const;

    // The same instant in ticks of `newTimescale`, rounded as asked. Non-numeric times come back unchanged; a
    // timescale that is not positive gives invalid; a value that no longer fits in 64 bits saturates to the
    // infinity of its sign.
    MediaTime convertScale(std::int32_t newTimescale, Rounding rounding = Rounding::HalfAwayFromZero) const;

    // Total order: -inf < every numeric time < +inf < indefinite < invalid. Numeric times compare exactly across
    // timescales (1/2 == 2/4); every non-numeric time is equal to itself. == agrees with this order.
    friend std::weak_ordering operator<=>(const MediaTime& a, const MediaTime& b);
    friend bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == 0; }

    // Sum and difference. Same timescale: kept. Different timescales: their least common multiple, capped at
    // kMaxTimescale (then rounded half away from zero); a result too large for 64 bits halves the timescale until it
    // fits, and becomes ±infinity when even timescale 1 overflows. Invalid in either operand gives invalid;
    // +inf + -inf (and +inf - +inf) gives invalid; otherwise an infinite operand gives an infinite result, and an
    // indefinite operand an indefinite one.
    friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b);

private:
    enum Flag : std::uint8_t {
        kValid = 1,
        kPositiveInfinity = 4,
        kNegativeInfinity = 8,
        kIndefinite = 16,
    };

    constexpr MediaTime(std::int64_t value, std::int32_t timescale, std::uint8_t flags)
        : value_(value), timescale_(timescale), flags_(flags) {}

    std::int64_t value_ = 0;
    std::int32_t timescale_ = 0;
    std::uint8_t flags_ = 0;
};

} // namespace platform
