/*
 * Exercises MediaTime through tables of inputs and expected results: its kinds, construction from
 * seconds, timescale conversion, ordering and arithmetic. Two notions of sameness are in play. The
 * == operator compares numerically, which the ordering test relies on, while
 * expectSameRepresentation also demands the same value and timescale and is used wherever a result
 * is computed. Many rows sit at the ends of the 64-bit range, where a result must be rounded,
 * moved to a smaller timescale or turned into an infinity instead of wrapping.
 */
#include "Platform/Media/MediaTime.h"

#include "Platform/Media/tests/MediaTimePrinting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace platform {
namespace {

// The range is lopsided: kMin is -2^63 but kMax is 2^63 - 1, so -kMin does not fit in 64 bits.
// Several rows below depend on this.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Checks value and timescale too, not only numeric equality: 1/2 == 2/4 but they are different results.
void expectSameRepresentation(const MediaTime& actual, const MediaTime& expected) {
    // For non-numeric times this comparison is the whole check. It is enough, because the two
    // infinities, indefinite and invalid are each equal only to their own kind, as
    // TotalOrderAndEquality verifies.
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual.isNumeric(), expected.isNumeric());
    if (expected.isNumeric()) {
        EXPECT_EQ(actual.value(), expected.value());
        EXPECT_EQ(actual.timescale(), expected.timescale());
    }
}

// Indefinite and the infinities count as valid but not numeric, so isValid() alone does not mean
// that a time can be used as a number. A zero or negative timescale makes the time invalid,
// whatever its value.
TEST(MediaTimeTest, KindsAreKeptApart) {
    struct Row {
        const char* name;
        MediaTime time;
        bool valid, indefinite, positiveInfinity, negativeInfinity, numeric;
        double seconds; // NaN: expect NaN
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Row> rows = {
        {"default", MediaTime(), false, false, false, false, false, nan},
        {"invalid", MediaTime::invalid(), false, false, false, false, false, nan},
        {"zero timescale", MediaTime::make(5, 0), false, false, false, false, false, nan},
        {"negative timescale", MediaTime::make(5, -30), false, false, false, false, false, nan},
        {"indefinite", MediaTime::indefinite(), true, true, false, false, false, nan},
        {"+infinity", MediaTime::positiveInfinity(), true, false, true, false, false, inf},
        {"-infinity", MediaTime::negativeInfinity(), true, false, false, true, false, -inf},
        {"zero", MediaTime::zero(), true, false, false, false, true, 0.0},
        {"1/30", MediaTime::make(1, 30), true, false, false, false, true, 1.0 / 30.0},
        {"-3/2", MediaTime::make(-3, 2), true, false, false, false, true, -1.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.time.isValid(), row.valid);
        EXPECT_EQ(row.time.isIndefinite(), row.indefinite);
        EXPECT_EQ(row.time.isPositiveInfinity(), row.positiveInfinity);
        EXPECT_EQ(row.time.isNegativeInfinity(), row.negativeInfinity);
        EXPECT_EQ(row.time.isNumeric(), row.numeric);
        // NaN is unequal even to itself, so it needs its own branch; EXPECT_DOUBLE_EQ would fail
        // on two NaNs. The infinities do compare equal and go through the other branch.
        if (std::isnan(row.seconds)) {
            EXPECT_TRUE(std::isnan(row.time.seconds()));
        } else {
            EXPECT_DOUBLE_EQ(row.time.seconds(), row.seconds);
        }
    }
}

TEST(MediaTimeTest, MakeWithSeconds) {
    struct Row {
        double seconds;
        std::int32_t timescale;
        MediaTime expected;
    };
    // The result keeps the requested timescale unreduced: 0.1 s at 600 is 60/600, not 1/10. For
    // 1e10 s at 1e9, one halving brings 1e19 ticks down to 5e18, which is below kMax (about
    // 9.22e18). 1e300 s does not fit even at timescale 1, so halving cannot help and the result is
    // an infinity.
    const std::vector<Row> rows = {
        {0.1, 600, MediaTime::make(60, 600)},
        {1.0 / 3.0, 1000, MediaTime::make(333, 1000)},
        {2.0 / 3.0, 1000, MediaTime::make(667, 1000)},
        {2.5, 1, MediaTime::make(3, 1)},   // ties away from zero
        {-2.5, 1, MediaTime::make(-3, 1)}, // ties away from zero
        {0.0, 30, MediaTime::make(0, 30)},
        // 1e19 ticks do not fit in 64 bits: the timescale is halved until they do.
        {1e10, 1'000'000'000, MediaTime::make(5'000'000'000'000'000'000, 500'000'000)},
        {1e300, 600, MediaTime::positiveInfinity()},
        {-1e300, 600, MediaTime::negativeInfinity()},
        {std::numeric_limits<double>::infinity(), 600, MediaTime::positiveInfinity()},
        {-std::numeric_limits<double>::infinity(), 600, MediaTime::negativeInfinity()},
        {std::numeric_limits<double>::quiet_NaN(), 600, MediaTime::invalid()},
        {1.0, 0, MediaTime::invalid()},
        {1.0, -600, MediaTime::invalid()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.seconds << " s at " << row.timescale);
        expectSameRepresentation(MediaTime::makeWithSeconds(row.seconds, row.timescale), row.expected);
    }
}

TEST(MediaTimeTest, ConvertScale) {
    using R = MediaTime::Rounding;
    struct Row {
        MediaTime time;
        std::int32_t timescale;
        R rounding;
        MediaTime expected;
    };
    // The new value is value x new timescale / old timescale, then rounded: 2/3 at 1000 is 666.67
    // and gives 667. kMax nanoseconds are 9223372036854.78 ms and round up to ...855, though the
    // product before the division needs more than 64 bits. Unlike makeWithSeconds, a conversion
    // keeps the timescale it was asked for, so a value that does not fit becomes an infinity at
    // once: kMin at timescale 2 would be -2^64.
    const std::vector<Row> rows = {
        {MediaTime::make(1, 3), 1000, R::HalfAwayFromZero, MediaTime::make(333, 1000)},
        {MediaTime::make(2, 3), 1000, R::HalfAwayFromZero, MediaTime::make(667, 1000)},
        {MediaTime::make(1, 2), 1, R::HalfAwayFromZero, MediaTime::make(1, 1)},
        {MediaTime::make(-1, 2), 1, R::HalfAwayFromZero, MediaTime::make(-1, 1)},
        {MediaTime::make(3, 2), 1, R::HalfAwayFromZero, MediaTime::make(2, 1)},
        {MediaTime::make(-3, 2), 1, R::HalfAwayFromZero, MediaTime::make(-2, 1)},
        {MediaTime::make(-1, 3), 1, R::HalfAwayFromZero, MediaTime::make(0, 1)},
        {MediaTime::make(7, 30), 30, R::HalfAwayFromZero, MediaTime::make(7, 30)},
        // TruncateWhenCoarser: a coarser timescale truncates toward zero...
        {MediaTime::make(1'999'999, 1'000'000'000), 1000, R::TruncateWhenCoarser, MediaTime::make(1, 1000)},
        {MediaTime::make(-1'999'999, 1'000'000'000), 1000, R::TruncateWhenCoarser, MediaTime::make(-1, 1000)},
        // ...but a negative time never becomes zero...
        {MediaTime::make(-1, 1'000'000'000), 1000, R::TruncateWhenCoarser, MediaTime::make(-1, 1000)},
        {MediaTime::make(1, 1'000'000'000), 1000, R::TruncateWhenCoarser, MediaTime::make(0, 1000)},
        // ...and finer rounds half away from zero.
        {MediaTime::make(2, 3), 1000, R::TruncateWhenCoarser, MediaTime::make(667, 1000)},
        // Values whose product with the new timescale needs more than 64 bits convert exactly.
        {MediaTime::make(kMax, 1'000'000'000), 1000, R::HalfAwayFromZero,
         MediaTime::make(9'223'372'036'855, 1000)},
        // Too large for 64 bits at the new timescale: saturates.
        {MediaTime::make(kMax, 1), 1000, R::HalfAwayFromZero, MediaTime::positiveInfinity()},
        {MediaTime::make(kMin, 1), 2, R::HalfAwayFromZero, MediaTime::negativeInfinity()},
        // Non-numeric times pass through; a bad timescale gives invalid.
        {MediaTime::positiveInfinity(), 1000, R::HalfAwayFromZero, MediaTime::positiveInfinity()},
        {MediaTime::indefinite(), 1000, R::HalfAwayFromZero, MediaTime::indefinite()},
        {MediaTime::invalid(), 1000, R::HalfAwayFromZero, MediaTime::invalid()},
        {MediaTime::make(1, 2), 0, R::HalfAwayFromZero, MediaTime::invalid()},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        expectSameRepresentation(rows[i].time.convertScale(rows[i].timescale, rows[i].rounding), rows[i].expected);
    }
}

// Every pair of a sorted list, so that the order is total and == agrees with it.
TEST(MediaTimeTest, TotalOrderAndEquality) {
    // Ranks rise along the list and repeat for equal times, so the expected result for two entries
    // is simply the comparison of their ranks.
    struct Entry {
        MediaTime time;
        int rank; // equal ranks must compare equal
    };
    // The non-numeric kinds have fixed places: negative infinity is below the numbers, and
    // positive infinity, indefinite and invalid follow above them in that order. Near neighbours
    // test exactness: 333333334/1e9 is just above 1/3, and kMax - 1 and kMax both round to 2^63 as
    // doubles, so comparing through seconds() would call them equal.
    const std::vector<Entry> sorted = {
        {MediaTime::negativeInfinity(), 0},
        {MediaTime::make(kMin, 1), 1},
        {MediaTime::make(-3, 2), 2},
        {MediaTime::make(-6, 4), 2},
        {MediaTime::make(0, 1), 3},
        {MediaTime::make(0, 1000), 3},
        {MediaTime::zero(), 3},
        {MediaTime::make(1, 1'000'000'000), 4},
        {MediaTime::make(1, 3), 5},
        {MediaTime::make(333'333'334, 1'000'000'000), 6},
        {MediaTime::make(1, 2), 7},
        {MediaTime::make(500, 1000), 7},
        {MediaTime::make(1'000'000'000, 2'000'000'000), 7},
        // Cross products overflow 64 bits here: 9223372036 < kMax / 1e9 < 9223372037.
        {MediaTime::make(9'223'372'036, 1), 8},
        {MediaTime::make(kMax, 1'000'000'000), 9},
        {MediaTime::make(9'223'372'037, 1), 10},
        // Equal as doubles, different as times.
        {MediaTime::make(kMax - 1, 1), 11},
        {MediaTime::make(kMax, 1), 12},
        {MediaTime::positiveInfinity(), 13},
        {MediaTime::indefinite(), 14},
        {MediaTime::invalid(), 15},
        {MediaTime::make(1, 0), 15},
    };
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // Starts at 0 and not at i, so each pair is seen in both directions and each entry is also
        // compared with itself. An order that holds one way round only would fail here.
        for (std::size_t j = 0; j < sorted.size(); ++j) {
            SCOPED_TRACE(testing::Message() << "entries " << i << " and " << j);
            const MediaTime& a = sorted[i].time;
            const MediaTime& b = sorted[j].time;
            EXPECT_EQ(a <=> b, sorted[i].rank <=> sorted[j].rank);
            // Checked separately because C++ never rewrites == in terms of <=>, so the two
            // operators could disagree.
            EXPECT_EQ(a == b, sorted[i].rank == sorted[j].rank);
            EXPECT_EQ(a < b, sorted[i].rank < sorted[j].rank);
        }
    }
}

// Among non-numeric operands, invalid wins over the rest, an infinity wins over indefinite, and
// indefinite wins over a number. Infinities that would cancel, as in +infinity minus +infinity,
// give invalid.
TEST(MediaTimeTest, AddAndSubtract) {
    const MediaTime pInf = MediaTime::positiveInfinity();
    const MediaTime nInf = MediaTime::negativeInfinity();
    const MediaTime indef = MediaTime::indefinite();
    const MediaTime inval = MediaTime::invalid();
    const MediaTime one = MediaTime::make(1, 1);
    struct Row {
        MediaTime a;
        // '+' adds; the loop below treats any other character as subtraction.
        char op;
        MediaTime b;
        MediaTime expected;
    };
    // For 1/1000 - 1/30 the common timescale is 3000, so 3 - 100 gives -97/3000. Equal timescales
    // are kept even for a zero result, hence 0/2. kMax/2 + kMax/2 is (2^64 - 2)/2, and one halving
    // makes it exactly kMax/1. Zero minus kMin is 2^63, one more than kMax, so it becomes positive
    // infinity, yet kMin - kMin must be 0. Subtracting by first negating the right operand in 64
    // bits would break both of these.
    const std::vector<Row> rows = {
        // Timescales: kept when equal, else their least common multiple.
        {MediaTime::make(1, 30), '+', MediaTime::make(1, 30), MediaTime::make(2, 30)},
        {MediaTime::make(1, 2), '+', MediaTime::make(1, 3), MediaTime::make(5, 6)},
        {MediaTime::make(1, 1000), '-', MediaTime::make(1, 30), MediaTime::make(-97, 3000)},
        {MediaTime::make(3, 2), '-', MediaTime::make(3, 2), MediaTime::make(0, 2)},
        // A least common multiple above the cap: nanoseconds, rounded ((1e9 + 7) / 7 = 142857143.86).
        {MediaTime::make(1, 1'000'000'000), '+', MediaTime::make(1, 7), MediaTime::make(142'857'144, 1'000'000'000)},
        // Overflow halves the timescale, then saturates.
        {MediaTime::make(kMax, 2), '+', MediaTime::make(kMax, 2), MediaTime::make(kMax, 1)},
        {MediaTime::make(kMax, 1), '+', one, pInf},
        {MediaTime::make(kMin, 1), '-', one, nInf},
        {MediaTime::zero(), '-', MediaTime::make(kMin, 1), pInf},
        {MediaTime::make(kMin, 1), '-', MediaTime::make(kMin, 1), MediaTime::make(0, 1)},
        // Non-numeric operands.
        {pInf, '+', one, pInf},
        {one, '-', pInf, nInf},
        {one, '-', nInf, pInf},
        {pInf, '+', pInf, pInf},
        {nInf, '+', nInf, nInf},
        {pInf, '+', nInf, inval},
        {pInf, '-', pInf, inval},
        {pInf, '-', nInf, pInf},
        {nInf, '-', pInf, nInf},
        {indef, '+', one, indef},
        {one, '-', indef, indef},
        {indef, '-', indef, indef},
        {indef, '+', pInf, pInf},
        {inval, '+', pInf, inval},
        {one, '-', inval, inval},
        {inval, '+', indef, inval},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // PrintToString goes through PrintTo from MediaTimePrinting.h, so the trace shows operands
        // as 1/30 or +infinity.
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << testing::PrintToString(row.a) << " " << row.op
                                        << " " << testing::PrintToString(row.b));
        // Compares the representation, since the rows also fix which timescale the result must
        // have; == alone would accept 0/1 where 0/2 is expected.
        expectSameRepresentation(row.op == '+' ? row.a + row.b : row.a - row.b, row.expected);
    }
}

} // namespace
} // namespace platform
