#include "MBWShared2/Utils/Dates.h"

#include <QLocale>

#include <cmath>

namespace mbw {

bool hasTimedOut(const QDateTime& date, double seconds) {
    // A date never set must not hold a wait open for ever.
    if (!date.isValid())
        return true;
    const double elapsed = std::abs(double(date.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0);
    return elapsed > seconds;
}

QString longDateOnly(const QDateTime& date) {
    return QLocale::system().toString(date.toLocalTime().date(), QLocale::LongFormat);
}

QString longDateAndTime(const QDateTime& date) {
    return QLocale::system().toString(date.toLocalTime(), QLocale::LongFormat);
}

} // namespace mbw
