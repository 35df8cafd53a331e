#include "Platform/Foundation/UserDefaults.h"

#include "Platform/Foundation/PrivateFile.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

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

// The leading decimal number of a text, after white space and a sign: where its digits start and end, and
// whether it has a fractional part or an exponent.
struct LeadingNumber {
    bool negative = false;
    qsizetype start = 0;
    qsizetype end = 0;
    bool digits = false;
    bool whole = true;
};

LeadingNumber leadingNumber(const QString& text) {
    LeadingNumber number;
    qsizetype end = skipSpaceAndSign(text, &number.negative);
    number.start = end;
    while (end < text.size() && isAsciiDigit(text.at(end))) {
        ++end;
        number.digits = true;
    }
    if (end < text.size() && text.at(end) == u'.') {
        ++end;
        number.whole = false;
        while (end < text.size() && isAsciiDigit(text.at(end))) {
            ++end;
            number.digits = true;
        }
    }
    // An exponent counts only when digits follow it.
    if (number.digits && end < text.size() && (text.at(end) == u'e' || text.at(end) == u'E')) {
        qsizetype exponent = end + 1;
        if (exponent < text.size() && (text.at(exponent) == u'+' || text.at(exponent) == u'-'))
            ++exponent;
        if (exponent < text.size() && isAsciiDigit(text.at(exponent))) {
            while (exponent < text.size() && isAsciiDigit(text.at(exponent)))
                ++exponent;
            end = exponent;
            number.whole = false;
        }
    }
    number.end = end;
    return number;
}

// The leading decimal number of the text; "inf" and "nan" as Qt writes them are understood too.
double textToDouble(const QString& text) {
    const QString trimmed = text.trimmed();
    bool ok = false;
    const double whole = trimmed.toDouble(&ok);
    if (ok)
        return whole;
    const LeadingNumber number = leadingNumber(trimmed);
    if (!number.digits)
        return 0.0;
    const double magnitude = trimmed.mid(number.start, number.end - number.start).toDouble(&ok);
    if (!ok)
        return 0.0;
    return number.negative ? -magnitude : magnitude;
}

// Stored text that is a number with a fraction or an exponent ("0.5", "2.5e3", "inf"), not a whole one.
bool textIsFractional(const QString& text) {
    const QString trimmed = text.trimmed();
    const LeadingNumber number = leadingNumber(trimmed);
    if (number.digits)
        return !number.whole;
    bool ok = false;
    trimmed.toDouble(&ok);
    return ok;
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

// A stored value under a key whose default is a whole number: whole numbers as 64-bit integers, and a fraction
// as a double rather than cut to a whole number.
QVariant toNumberLikeInteger(const QVariant& stored) {
    const int type = stored.typeId();
    if (isFloatingType(type))
        return stored.toDouble();
    if (type == QMetaType::QString && textIsFractional(stored.toString()))
        return textToDouble(stored.toString());
    return toInteger(stored);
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
        converted = toNumberLikeInteger(stored);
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

bool isIniSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The lines of an INI text that QSettings cannot read, and leaves out when it writes the file again: a section
// header without "]", and any other line without "=" that is not a comment. Lines are split the way its reader
// splits them: a line break or ";" inside double quotes does not end a line, a backslash takes the character
// after it along, and a ";" outside quotes ends the line (a comment follows).
QList<QByteArray> unreadableIniLines(const QByteArray& data) {
    QList<QByteArray> unreadable;
    const qsizetype size = data.size();
    qsizetype position = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    for (;;) {
        qsizetype start = position;
        while (start < size && isIniSpace(data.at(start)))
            ++start;
        qsizetype i = start;
        qsizetype equals = -1;
        bool inQuotes = false;
        while (i < size) {
            const char c = data.at(i++);
            if (c == '=') {
                if (!inQuotes && equals < 0)
                    equals = i - 1;
            } else if (c == '\n' || c == '\r') {
                if (i == start + 1) {
                    ++start;
                } else if (!inQuotes) {
                    --i;
                    break;
                }
            } else if (c == '\\') {
                if (i < size) {
                    const char escaped = data.at(i++);
                    if (i < size) {
                        const char next = data.at(i);
                        if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                            ++i;
                    }
                }
            } else if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == ';') {
                if (i == start + 1) {
                    while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                        ++i;
                    start = i;
                } else if (!inQuotes) {
                    --i;
                    break;
                }
            }
        }
        position = i;
        if (i <= start)
            return unreadable;
        const QByteArray line = data.mid(start, i - start);
        if (line.startsWith('[') ? !line.contains(']') : (equals < 0 && !line.startsWith(';')))
            unreadable.append(line);
    }
}

QByteArray contentsOf(const QString& path, bool* readable) {
    QFile file(path);
    *readable = file.open(QIODevice::ReadOnly);
    return *readable ? file.readAll() : QByteArray();
}

void reportUnreadable(const QString& path, const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines)
        qCWarning(lcDefaults) << "could not read the line" << QString::fromUtf8(line) << "of" << path
                              << "; the file is copied aside before it is next written";
    if (lines.isEmpty())
        qCWarning(lcDefaults) << "could not read all of" << path
                              << "; the file is copied aside before it is next written";
}

// Makes a new file holding exactly `contents`, private and flushed to disk. 0, or the error number of the
// first step that failed (EEXIST: something has that name).
int writeNewFile(const QString& path, const QByteArray& contents) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const int error = writeWholeAndClose(fd, contents);
    if (error)
        ::unlink(native.constData());
    return error;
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
    return StandardFolders::folderNamed(StandardFolders::config(), domain,
                                        bundle.displayName() ? "display name" : "bundle identifier") +
           QStringLiteral("/defaults.conf");
}

UserDefaults::UserDefaults(const QString& filePath)
    : filePath_(filePath), settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {
    std::lock_guard lock(mutex_);
    // Every section is read now, so that what cannot be read is reported here and not by some later write.
    (void)settings_->allKeys();
    const QSettings::Status status = settings_->status();
    if (status == QSettings::AccessError)
        qCWarning(lcDefaults) << "could not read the defaults file" << filePath;
    bool readable = false;
    const QByteArray contents = contentsOf(filePath, &readable);
    const QList<QByteArray> unreadable = unreadableIniLines(contents);
    unreadableAtOpen_ = status == QSettings::FormatError || !unreadable.isEmpty();
    if (unreadableAtOpen_) {
        reportUnreadable(filePath, unreadable);
        reported_ = contents;
    }
    clearStatusLocked();
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const { return filePath_; }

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
    std::lock_guard lock(mutex_);
    return value.isValid() ? writeLocked("write", key, value) : writeLocked("remove", key, QVariant());
}

bool UserDefaults::removeObject(const QString& key) {
    std::lock_guard lock(mutex_);
    return writeLocked("remove", key, QVariant());
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard lock(mutex_);
    return settings_->contains(key);
}

bool UserDefaults::writeLocked(const char* operation, const QString& key, const QVariant& value) {
    bool keptAside = false;
    if (!keepUnreadableAsideLocked(operation, key, &keptAside))
        return false;
    clearStatusLocked();
    // The reader would make missing folders with the default mode; ours are private. A failure shows below.
    StandardFolders::makePrivateFolders(QFileInfo(filePath_).absolutePath());
    if (value.isValid())
        settings_->setValue(key, value);
    else
        settings_->remove(key);
    settings_->sync();
    const QSettings::Status status = settings_->status();
    if (status == QSettings::AccessError) {
        qCWarning(lcDefaults) << "could not" << operation << key << "in" << filePath_;
        return false;
    }
    // Written. A format error the file was not kept for means it changed between our look at it and the write.
    if (status == QSettings::FormatError && !keptAside)
        qCWarning(lcDefaults) << filePath_ << "was changed by another program while" << key
                              << "was written, and what it wrote could not be read";
    unreadableAtOpen_ = false;
    return true;
}

bool UserDefaults::keepUnreadableAsideLocked(const char* operation, const QString& key, bool* kept) {
    bool readable = false;
    const QByteArray contents = contentsOf(filePath_, &readable);
    // A file that cannot be read is not written over either (QSettings refuses); nothing to keep.
    if (!readable)
        return true;
    const QList<QByteArray> unreadable = unreadableIniLines(contents);
    if (unreadable.isEmpty() && !unreadableAtOpen_)
        return true;
    *kept = true;
    if (contents == keptAside_)
        return true;
    if (contents != reported_) {
        reportUnreadable(filePath_, unreadable);
        reported_ = contents;
    }
    for (int n = 1; n <= 100; ++n) {
        const QString aside = filePath_ + QStringLiteral(".unreadable") +
                              (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        const int error = writeNewFile(aside, contents);
        if (error == 0) {
            keptAside_ = contents;
            qCWarning(lcDefaults) << "kept" << filePath_ << "as it was in" << aside;
            return true;
        }
        if (error != EEXIST)
            break;
    }
    qCWarning(lcDefaults) << "could not" << operation << key << "in" << filePath_
                          << ": it holds text that could not be read, and no copy of it could be kept";
    return false;
}

void UserDefaults::clearStatusLocked() {
    if (settings_->status() == QSettings::NoError)
        return;
    // Made before the old one goes, so that the file's shared cache (with any unwritten changes) stays.
    auto fresh = std::make_unique<QSettings>(filePath_, QSettings::IniFormat);
    settings_ = std::move(fresh);
}

} // namespace platform
