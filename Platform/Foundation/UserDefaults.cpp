#include "Platform/Foundation/UserDefaults.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"

#include <QLoggingCategory>
#include <QSettings>

#include <cmath>
#include <limits>

namespace platform {
namespace {

Q_LOGGING_CATEGORY(lcDefaults, "platform.defaults")

std::mutex standardMutex;
std::shared_ptr<UserDefaults> standardDefaults;

bool isIntegerType(int typeId) {
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isFloatingType(int typeId) { return typeId == QMetaType::Double || typeId == QMetaType::Float; }

// Skips leading white space and one sign; returns the index of the first character after them.
qsizetype skipSpaceAndSign(const QString& text, bool* negative) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    *negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        *negative = text.at(i) == u'-';
        ++i;
    }
    return i;
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Stored text reads as true when, after white space, a sign and leading zeros, it starts with Y, T or a digit
// 1 to 9 ("YES", "true", "1", "007").
bool textToBool(const QString& text) {
    bool negative = false;
    qsizetype i = skipSpaceAndSign(text, &negative);
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i).toLower();
    return c == u'y' || c == u't' || (c >= u'1' && c <= u'9');
}

// The leading decimal integer of the text ("12abc" is 12, "3.7" is 3); saturates instead of overflowing.
qint64 textToInteger(const QString& text) {
    bool negative = false;
    qsizetype i = skipSpaceAndSign(text, &negative);
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 magnitude = 0;
    for (; i < text.size() && isAsciiDigit(text.at(i)); ++i) {
        const int digit = text.at(i).unicode() - u'0';
        if (magnitude > (kMax - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : kMax;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? -magnitude : magnitude;
}

// The leading decimal number of the text; "inf" and "nan" as Qt writes them are understood too.
double textToDouble(const QString& text) {
    const QString trimmed = text.trimmed();
    bool ok = false;
    const double whole = trimmed.toDouble(&ok);
    if (ok)
        return whole;
    bool negative = false;
    qsizetype i = skipSpaceAndSign(trimmed, &negative);
    const qsizetype start = i;
    qsizetype end = i;
    bool digits = false;
    while (end < trimmed.size() && isAsciiDigit(trimmed.at(end))) {
        ++end;
        digits = true;
    }
    if (end < trimmed.size() && trimmed.at(end) == u'.') {
        ++end;
        while (end < trimmed.size() && isAsciiDigit(trimmed.at(end))) {
            ++end;
            digits = true;
        }
    }
    if (!digits)
        return 0.0;
    // An exponent counts only when digits follow it.
    if (end < trimmed.size() && (trimmed.at(end) == u'e' || trimmed.at(end) == u'E')) {
        qsizetype exponent = end + 1;
        if (exponent < trimmed.size() && (trimmed.at(exponent) == u'+' || trimmed.at(exponent) == u'-'))
            ++exponent;
        if (exponent < trimmed.size() && isAsciiDigit(trimmed.at(exponent))) {
            while (exponent < trimmed.size() && isAsciiDigit(trimmed.at(exponent)))
                ++exponent;
            end = exponent;
        }
    }
    const double magnitude = trimmed.mid(start, end - start).toDouble(&ok);
    if (!ok)
        return 0.0;
    return negative ? -magnitude : magnitude;
}

bool toBool(const QVariant& value) {
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return value.toBool();
    if (isIntegerType(type))
        return value.toLongLong() != 0 || value.toULongLong() != 0;
    if (isFloatingType(type))
        return value.toDouble() != 0.0;
    if (type == QMetaType::QString)
        return textToBool(value.toString());
    return false;
}

qint64 doubleToInteger(double number) {
    if (std::isnan(number))
        return 0;
    if (number >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (number <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(number);
}

qint64 toInteger(const QVariant& value) {
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (type == QMetaType::ULongLong || type == QMetaType::ULong || type == QMetaType::UInt) {
        const quint64 unsignedValue = value.toULongLong();
        return unsignedValue > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                            : qint64(unsignedValue);
    }
    if (isIntegerType(type))
        return value.toLongLong();
    if (isFloatingType(type))
        return doubleToInteger(value.toDouble());
    if (type == QMetaType::QString)
        return textToInteger(value.toString());
    return 0;
}

double toDouble(const QVariant& value) {
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    if (isIntegerType(type) || isFloatingType(type))
        return value.toDouble();
    if (type == QMetaType::QString)
        return textToDouble(value.toString());
    return 0.0;
}

std::optional<QString> toText(const QVariant& value) {
    const int type = value.typeId();
    if (type == QMetaType::QString)
        return value.toString();
    if (type == QMetaType::Bool || isIntegerType(type) || isFloatingType(type))
        return value.toString();
    return std::nullopt;
}

std::optional<QStringList> toTextList(const QVariant& value) {
    const int type = value.typeId();
    if (type == QMetaType::QStringList)
        return value.toStringList();
    if (type == QMetaType::QString)
        return QStringList{value.toString()};
    if (type == QMetaType::QVariantList) {
        QStringList texts;
        for (const QVariant& item : value.toList()) {
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            texts.append(item.toString());
        }
        return texts;
    }
    return std::nullopt;
}

// A value read from the file, given the type of the key's registered default.
QVariant convertLike(const QVariant& stored, const QVariant& registered) {
    const int type = registered.typeId();
    if (stored.typeId() == type)
        return stored;
    QVariant converted;
    if (type == QMetaType::Bool) {
        converted = toBool(stored);
    } else if (isIntegerType(type)) {
        converted = toInteger(stored);
    } else if (isFloatingType(type)) {
        converted = toDouble(stored);
    } else if (type == QMetaType::QString) {
        if (const auto text = toText(stored))
            converted = *text;
    } else if (type == QMetaType::QStringList) {
        if (const auto texts = toTextList(stored))
            converted = *texts;
    }
    // Numbers stay 64-bit integers and doubles: a default written as 0 must not cut a large stored value.
    return converted.isValid() ? converted : stored;
}

} // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    std::lock_guard lock(standardMutex);
    if (!standardDefaults)
        standardDefaults = std::make_shared<UserDefaults>(standardFilePath());
    return standardDefaults;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex);
    standardDefaults = std::move(defaults);
}

QString UserDefaults::standardFilePath() {
    const Bundle bundle = Bundle::main();
    const QString domain = bundle.displayName().value_or(bundle.identifier());
    return StandardFolders::config() + QLatin1Char('/') + domain + QStringLiteral("/defaults.conf");
}

UserDefaults::UserDefaults(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {
    if (settings_->status() != QSettings::NoError)
        qCWarning(lcDefaults) << "could not read the defaults file" << filePath << "status" << settings_->status();
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const {
    std::lock_guard lock(mutex_);
    return settings_->fileName();
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    std::lock_guard lock(mutex_);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        registered_.insert(it.key(), it.value());
}

QVariant UserDefaults::valueLocked(const QString& key) const {
    const auto registered = registered_.constFind(key);
    if (!settings_->contains(key))
        return registered != registered_.cend() ? registered.value() : QVariant();
    QVariant stored = settings_->value(key);
    // QSettings writes an empty list as "@Invalid()", which reads back as an invalid value.
    if (!stored.isValid())
        stored = QStringList();
    if (registered != registered_.cend())
        return convertLike(stored, registered.value());
    return stored;
}

QVariant UserDefaults::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    return valueLocked(key);
}

bool UserDefaults::boolForKey(const QString& key) const { return toBool(value(key)); }
qint64 UserDefaults::integerForKey(const QString& key) const { return toInteger(value(key)); }
double UserDefaults::doubleForKey(const QString& key) const { return toDouble(value(key)); }
std::optional<QString> UserDefaults::stringForKey(const QString& key) const { return toText(value(key)); }
std::optional<QStringList> UserDefaults::stringListForKey(const QString& key) const {
    return toTextList(value(key));
}

bool UserDefaults::setValue(const QString& key, const QVariant& value) {
    if (!value.isValid())
        return removeObject(key);
    std::lock_guard lock(mutex_);
    reopenAfterFailureLocked();
    settings_->setValue(key, value);
    return syncLocked("write", key);
}

bool UserDefaults::removeObject(const QString& key) {
    std::lock_guard lock(mutex_);
    reopenAfterFailureLocked();
    settings_->remove(key);
    return syncLocked("remove", key);
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard lock(mutex_);
    return settings_->contains(key);
}

bool UserDefaults::syncLocked(const char* operation, const QString& key) {
    settings_->sync();
    const QSettings::Status status = settings_->status();
    lastWriteFailed_ = status != QSettings::NoError;
    if (lastWriteFailed_)
        qCWarning(lcDefaults) << "could not" << operation << key << "in" << settings_->fileName() << "status"
                              << status;
    return !lastWriteFailed_;
}

void UserDefaults::reopenAfterFailureLocked() {
    if (!lastWriteFailed_)
        return;
    // QSettings keeps its first error for good. A fresh object on the same file shares the unwritten changes
    // (the file's cache is shared within the process), tries them again as it opens, and reports on its own.
    auto fresh = std::make_unique<QSettings>(settings_->fileName(), QSettings::IniFormat);
    settings_ = std::move(fresh);
    lastWriteFailed_ = false;
}

} // namespace platform
