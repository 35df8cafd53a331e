/*
 * Checks the small value helpers: the error type, time limits, long dates, time spans, number
 * clamping and fallback, initials and the decimal text of a code. The tests share no state, and
 * each compares results with fixed expectations. Those that read the clock or the system locale
 * are written to hold at any time and in any time zone.
 */
#include "MBWShared2/Utils/Dates.h"
#include "MBWShared2/Utils/MBWError.h"
#include "MBWShared2/Utils/Numbers.h"
#include "MBWShared2/Utils/Text.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace mbw {
namespace {

TEST(MBWError, CarriesTheLibraryDomainAndTheMessage) {
    const MBWError error = MBWError::errorWithMessage("disk full");
    EXPECT_EQ(error.domain(), "MBW");
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.localizedDescription(), "disk full");

    // With no place to store the error, the call must simply return.
    MBWError::create(nullptr, "nobody wants this");
    // Starts with a domain, code and message that all differ from the expected ones, so leftovers
    // would show.
    MBWError out("other", 7, "before");
    MBWError::create(&out, "disk full");
    EXPECT_EQ(out, error);
}

// Against a fixed moment: nothing here depends on how long the test takes to run.
TEST(HasTimedOut, MeasuresTheDistanceFromNowEitherWay) {
    const QDateTime now(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);
    struct Row {
        QDateTime date;
        double seconds;
        bool timedOut;
    };
    // The limit itself is still in time: 2 s away with a limit of 2 is not timed out, 2.001 s is.
    // Distance counts in both directions, so a date 3 s ahead also exceeds 2. An invalid date is
    // timed out even with a limit of 1000, and a date in local time is compared as a moment, not
    // by its digits.
    const Row rows[] = {
        {now.addSecs(3), 2, true},
        {now.addSecs(-3), 2, true},
        {now.addSecs(-1), 2, false},
        {now.addSecs(-2), 2, false},
        {now.addMSecs(-2001), 2, true},
        {now.toLocalTime().addSecs(-1), 2, false},
        {now.addSecs(3600), TimeSpan::hours(2), false},
        {QDateTime(), 1000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.date.toString(Qt::ISODateWithMs).toStdString() + " within " + std::to_string(row.seconds));
        EXPECT_EQ(hasTimedOut(row.date, row.seconds, now), row.timedOut);
    }
    // The clock's own form, with margins no pause of the test can cross.
    const QDateTime clock = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(hasTimedOut(clock.addDays(-2), TimeSpan::days(1)));
    EXPECT_FALSE(hasTimedOut(clock, TimeSpan::days(1)));
}

TEST(LongDates, UseTheSystemLocaleAndLocalTime) {
    // Built in local time, so the digits expected below are the same in whichever zone the test
    // runs.
    const QDateTime date(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    const QString dateOnly = longDateOnly(date);
    const QString dateAndTime = longDateAndTime(date);
    EXPECT_TRUE(dateOnly.contains("2021")) << dateOnly.toStdString();
    EXPECT_TRUE(dateOnly.contains(QLocale::system().monthName(3, QLocale::LongFormat))) << dateOnly.toStdString();
    // Neither the day, the month nor the year holds "07"; it could only come from the seconds.
    EXPECT_FALSE(dateOnly.contains("07")) << dateOnly.toStdString();
    EXPECT_TRUE(dateAndTime.contains(dateOnly)) << dateAndTime.toStdString();
    EXPECT_TRUE(dateAndTime.contains("06")) << dateAndTime.toStdString();
    // The same moment given in UTC reads the same.
    EXPECT_EQ(longDateAndTime(date.toUTC()), dateAndTime);
}

TEST(TimeSpan, GivesSeconds) {
    EXPECT_EQ(TimeSpan::days(2), 172800.0);
    EXPECT_EQ(TimeSpan::hours(1.5), 5400.0);
    EXPECT_EQ(TimeSpan::minutes(5), 300.0);
    EXPECT_EQ(TimeSpan::seconds(7), 7.0);
    // From here on the results are fractions that may be rounded in the last bits, hence the
    // comparison with a tolerance.
    EXPECT_DOUBLE_EQ(TimeSpan::milliseconds(250), 0.25);
    EXPECT_DOUBLE_EQ(TimeSpan::microseconds(3), 3e-6);
    EXPECT_DOUBLE_EQ(TimeSpan::nanoseconds(5), 5e-9);
}

TEST(Clamped, KeepsValuesInRangeAndNotANumberAtTheLowerBound) {
    EXPECT_EQ(clamped(5, 0, 3), 3);
    EXPECT_EQ(clamped(-1, 0, 3), 0);
    EXPECT_EQ(clamped(2, 0, 3), 2);
    // Integer bounds must not turn the value into an integer, which would give 0.
    EXPECT_EQ(clamped(0.5, 0, 1), 0.5);
    // Not-a-number compares false with both bounds, so a plain pair of comparisons would let it
    // through.
    EXPECT_EQ(clamped(std::nan(""), 0.25, 1.0), 0.25);
    EXPECT_EQ(clamped(std::numeric_limits<double>::infinity(), 0.0, 1.0), 1.0);
    EXPECT_EQ(clamped(-std::numeric_limits<float>::infinity(), -1.0f, 1.0f), -1.0f);
    // Also requires the function to be usable in constant expressions.
    static_assert(clamped(10, 1, 4) == 4);
}

TEST(SafeDefault, ReplacesOnlyValuesThatAreNotFinite) {
    EXPECT_EQ(safeDefault(2.5, 1.0), 2.5);
    // Negative zero equals 0.0 in this comparison, so the line shows that zero is kept, not which
    // sign it has.
    EXPECT_EQ(safeDefault(-0.0, 1.0), 0.0);
    EXPECT_EQ(safeDefault(std::numeric_limits<double>::infinity(), 1.0), 1.0);
    EXPECT_EQ(safeDefault(-std::numeric_limits<double>::infinity(), 1.0), 1.0);
    EXPECT_EQ(safeDefault(std::nanf(""), 3.0f), 3.0f);
    // The largest double is still finite and must not be taken for infinity.
    EXPECT_EQ(safeDefault(std::numeric_limits<double>::max(), 1.0), std::numeric_limits<double>::max());
}

// The result keeps its first character and takes on that of each next word: "red green blue" goes
// through "R" and "RG" to "RB". The tab case has two words, "A\tB" and "C", hence "AC".
TEST(Initials, TakeTheFirstAndLastWords) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"red green blue", "RB"},
        {"red", "R"},
        {"", ""},
        {"    ", ""},
        {"  alpha   beta  ", "AB"},
        {"a\tb c", "AC"},                       // only spaces split words
        {"émile zola", "ÉZ"},
        {QString::fromUtf8("\U0001F3AC movie night"), QString::fromUtf8("\U0001F3ACN")},  // one character of two units
        {QString::fromUtf8("e\u0301cole d"), QString::fromUtf8("E\u0301D")},              // a letter with its accent
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(initials(text), expected);
    }
}

TEST(OsTypeToString, GivesTheUnsignedDecimalValue) {
    EXPECT_EQ(osTypeToString(0), "0");
    EXPECT_EQ(osTypeToString(0x61756478), "1635083384");
    // With the top bit set, a signed conversion would print "-1".
    EXPECT_EQ(osTypeToString(0xFFFFFFFFu), "4294967295");
}

} // namespace
} // namespace mbw
