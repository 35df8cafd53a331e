#pragma once
// Dates and spans of time. No state; any thread.

#include <QDateTime>
#include <QString>

namespace mbw {

// True when more than `seconds` lie between the date and now, either way (a date in the future times out too).
// An invalid date has always timed out.
bool hasTimedOut(const QDateTime& date, double seconds);
// The same against a given moment instead of the clock.
bool hasTimedOut(const QDateTime& date, double seconds, const QDateTime& now);

// The date in the system locale's long date form, in local time, without the time.
QString longDateOnly(const QDateTime& date);
// The same with the locale's long time form.
QString longDateAndTime(const QDateTime& date);

// Spans of time in seconds: TimeSpan::minutes(5) is 300.
struct TimeSpan {
    static constexpr double days(double n) { return n * 86400.0; }
    static constexpr double hours(double n) { return n * 3600.0; }
    static constexpr double minutes(double n) { return n * 60.0; }
    static constexpr double seconds(double n) { return n; }
    static constexpr double milliseconds(double n) { return n / 1000.0; }
    static constexpr double microseconds(double n) { return n / 1000000.0; }
    static constexpr double nanoseconds(double n) { return n / 1000000000.0; }
};

} // namespace mbw
