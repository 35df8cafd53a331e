/*
 * Reads single facts from small firmware files and compares the serial number with lists kept in
 * user defaults. A fact goes from file to bytes to trimmed text, and a missing or blank one
 * becomes an absent serial or the model "Unknown". The short forms of the machine tests fetch the
 * serial and the standard defaults, then pass them to the forms that take both.
 */
#include "MBWShared2/Serial/Serial.h"

#include "Platform/Foundation/UserDefaults.h"

#include <QFile>
#include <QStringDecoder>

namespace mbw {
namespace {

// Firmware table files are a line or two; anything longer is not what we are looking for.
constexpr qint64 kMaxFactSize = 4096;

// Absent means the file could not be opened; an empty file gives empty bytes, which the callers
// treat alike after trimming.
std::optional<QByteArray> readFact(const QString& dmiFolder, const char* name) {
    QFile file(dmiFolder + u'/' + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(kMaxFactSize);
}

// Wider than QString::trimmed(), which strips white space only and would leave a closing NUL or
// DEL in place.
bool isTrimmedAway(QChar c) {
    return c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
}

QString trimControlsAndSpace(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // For "  ab\n" begin stops at 2 and end at 4, giving "ab". Text with nothing to keep brings
    // begin up to end, and the result is empty. Characters inside the text are left alone.
    while (begin < end && isTrimmedAway(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmedAway(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool isInList(const std::optional<QString>& serial, const platform::UserDefaults& defaults, const char* key) {
    if (!serial)
        return false;
    // A key without a list counts as an empty one. The comparison is of whole texts and is
    // case-sensitive.
    return defaults.stringListForKey(QString::fromLatin1(key)).value_or(QStringList()).contains(*serial);
}

} // namespace

std::optional<QString> Serial::serialNumber(const QString& dmiFolder) {
    const auto bytes = readFact(dmiFolder, "product_serial");
    if (!bytes)
        return std::nullopt;
    // fromUtf8 puts replacement characters where bytes are malformed, so a badly encoded serial is
    // still returned, unlike a badly encoded model.
    const QString serial = QString::fromUtf8(*bytes).trimmed();
    if (serial.isEmpty())
        return std::nullopt;
    return serial;
}

QString Serial::modelIdentifier(const QString& dmiFolder) {
    const QString unknown = QStringLiteral("Unknown");
    const auto bytes = readFact(dmiFolder, "product_name");
    if (!bytes)
        return unknown;
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder(*bytes);
    // The error state is set by the conversion above, so it can be asked for only after the text
    // has been produced.
    if (decoder.hasError())
        return unknown;
    const QString model = trimControlsAndSpace(text);
    return model.isEmpty() ? unknown : model;
}

void Serial::registerDefaults(platform::UserDefaults& defaults) {
    defaults.registerDefaults({{QString::fromLatin1(kDevelopmentMachineSerialNumbersKey), QStringList()},
                               {QString::fromLatin1(kTestHostSerialNumbersKey), QStringList()}});
}

bool Serial::isAKnownDevMachine() { return isAKnownDevMachine(serialNumber(), *platform::UserDefaults::standard()); }

bool Serial::isAKnownTestHost() { return isAKnownTestHost(serialNumber(), *platform::UserDefaults::standard()); }

bool Serial::isAKnownDevMachine(const std::optional<QString>& serial, const platform::UserDefaults& defaults) {
    return isInList(serial, defaults, kDevelopmentMachineSerialNumbersKey);
}

bool Serial::isAKnownTestHost(const std::optional<QString>& serial, const platform::UserDefaults& defaults) {
    return isInList(serial, defaults, kTestHostSerialNumbersKey);
}

} // namespace mbw
