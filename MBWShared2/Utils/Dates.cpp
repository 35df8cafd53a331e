/*
 * Measures how far a date lies from a given moment or the clock, and writes dates out in the
 * system locale's long form.
 */
#include "MBWShared2/Utils/Dates.h"

#include <QLocale>

#include <cmath>

namespace mbw {

bool hasTimedOut(const QDateTime& date, double seconds) {
    return hasTimedOut(date, seconds, QDateTime::currentDateTimeUtc());
}

bool hasTimedOut(const QDateTime& date, double seconds, const QDateTime& now) {
    // A date never set must not hold a wait open for ever.
    if (!date.isValid())
        return true;
    const double elapsed = std::abs(double(date.msecsTo(now)) / 1000.0);
    // Strictly greater: with seconds at 5, 5000 ms gives 5.0 and has not timed out; 5001 ms has.
    return elapsed > seconds;
}

QString longDateOnly(const QDateTime& date) {
    return QLocale::system().toString(date.toLocalTime().date(), QLocale::LongFormat);
}

QString longDateAndTime(const QDateTime& date) {
    return QLocale::system().toString(date.toLocalTime(), QLocale::LongFormat);
}

} // namespace mbw
