/*
 * Builds identity records of displays, from an attached screen or from a stored dictionary, and
 * translates between dictionary keys and their texts. One table serves both directions of that
 * translation, and reading a dictionary looks its values up by the same texts. Each value is
 * checked by its stored type before it is taken, so a bad entry costs only its own field and is
 * not reported.
 */
#include "MBWShared2/Screens/ScreenInfo.h"

#include "MBWShared2/Screens/Screens.h"

#include <limits>

namespace mbw {

namespace {

// These texts are the keys of stored dictionaries: change one, and the field is no longer found in
// dictionaries written before. A key without a row here would get an empty text.
constexpr std::pair<ScreenInfoKeys, const char*> kRawValues[] = {
    {ScreenInfoKeys::name, "name"},
    {ScreenInfoKeys::frame, "frame"},
    {ScreenInfoKeys::screenNumber, "screenNumber"},
    {ScreenInfoKeys::modelNumber, "modelNumber"},
    {ScreenInfoKeys::serialNumber, "serialNumber"},
    {ScreenInfoKeys::vendorNumber, "vendorNumber"},
};

// An integer value of any width that fits 32 unsigned bits; text, floating point and booleans are not numbers here.
std::optional<std::uint32_t> unsigned32(const QVariant& value) {
    constexpr qulonglong kMax = std::numeric_limits<std::uint32_t>::max();
    // The stored type decides, because QVariant's own conversions are too generous: toLongLong()
    // would turn the text "12" into 12 and true into 1.
    switch (value.typeId()) {
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qlonglong v = value.toLongLong();
        // Out-of-range values are refused rather than wrapped: 4294967295 passes, 4294967296 and
        // -1 do not.
        if (v < 0 || qulonglong(v) > kMax)
            return std::nullopt;
        return std::uint32_t(v);
    }
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        if (v > kMax)
            return std::nullopt;
        return std::uint32_t(v);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

QString rawValue(ScreenInfoKeys key) {
    for (const auto& [k, text] : kRawValues) {
        if (k == key)
            return QString::fromLatin1(text);
    }
    return {};
}

std::optional<ScreenInfoKeys> screenInfoKeysFromRawValue(const QString& rawValue) {
    for (const auto& [key, text] : kRawValues) {
        if (rawValue == QLatin1String(text))
            return key;
    }
    return std::nullopt;
}

ScreenInfo::ScreenInfo(QString name, QRectF frame, std::uint32_t screenNumber, std::uint32_t modelNumber,
                       std::uint32_t serialNumber, std::uint32_t vendorNumber)
    : name(std::move(name)), frame(frame), screenNumber(screenNumber), modelNumber(modelNumber),
      serialNumber(serialNumber), vendorNumber(vendorNumber) {}

ScreenInfo::ScreenInfo(const platform::Screen& screen)
    : ScreenInfo(humanReadableDescription(screen), screen.frame, mbw::displayID(screen), mbw::modelNumber(screen),
                 mbw::serialNumber(screen), mbw::vendorNumber(screen)) {}

ScreenInfo ScreenInfo::fromDictionary(const QVariantMap& dict) {
    ScreenInfo info;
    const QVariant name = dict.value(rawValue(ScreenInfoKeys::name));
    // Without the type check, toString() would accept a number such as 5 as the name "5".
    if (name.typeId() == QMetaType::QString)
        info.name = name.toString();
    const QVariant frame = dict.value(rawValue(ScreenInfoKeys::frame));
    if (frame.typeId() == QMetaType::QRectF)
        info.frame = frame.toRectF();
    const auto number = [&](ScreenInfoKeys key) {
        // A missing key yields an invalid QVariant, which unsigned32() refuses, so the field
        // becomes 0 just as for a value of the wrong type.
        return unsigned32(dict.value(rawValue(key))).value_or(0);
    };
    info.screenNumber = number(ScreenInfoKeys::screenNumber);
    info.modelNumber = number(ScreenInfoKeys::modelNumber);
    info.serialNumber = number(ScreenInfoKeys::serialNumber);
    info.vendorNumber = number(ScreenInfoKeys::vendorNumber);
    return info;
}

} // namespace mbw
