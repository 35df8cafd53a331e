/*
 * Turns identifiers, geometry, flags, URLs, byte arrays and colours into JSON values and back,
 * refusing input that does not have the exact stored form. Decoders report a refusal by returning
 * no value, so the transform templates can pass it on and the caller's field keeps its default.
 * Pairs and rectangles share one number check, and byte arrays and colours share one base64 check.
 * A colour takes a longer path: a binary archive with a header is written, then base64 text; on
 * reading, a bad archive throws ArchiveError, which the template catches and logs.
 */
#include "MBWVideo2/Model/Serialization/Transforms.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include <QDataStream>
#include <QIODevice>
#include <cctype>
#include <cstring>

#include <cmath>

namespace mbw {

QString uuidString(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> UUIDTransform::fromJSON(const Json* value) {
    if (!value || !value->is_string())
        return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    // QUuid also takes braces; the stored form has none.
    if (text.size() != 36)
        return std::nullopt;
    // The length check above keeps the dash positions 8, 13, 18 and 23 in range and already
    // refuses the 38-character form with braces. The cast to unsigned char matters because
    // isxdigit is undefined for negative values, which bytes of non-ASCII text can have.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    return QUuid::fromString(QLatin1String(text.data(), qsizetype(text.size())));
}

Json UUIDTransform::toJSON(const QUuid& uuid) {
    return json::toStd(uuidString(uuid));
}

namespace {

// Integers pass as well as fractions, since both count as JSON numbers; booleans, null and numeric
// text do not. An infinity or NaN is refused here so that it cannot reach a size, point or
// rectangle.
std::optional<double> finiteNumber(const Json& value) {
    if (!value.is_number())
        return std::nullopt;
    const double v = value.get<double>();
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

// Demands exactly two elements, so [1280] and [1280,720,1] both give no value instead of a partly
// filled pair. Signs are not checked: a negative width passes through.
std::optional<std::pair<double, double>> numberPair(const Json& value) {
    if (!value.is_array() || value.size() != 2)
        return std::nullopt;
    const auto first = finiteNumber(value[0]);
    const auto second = finiteNumber(value[1]);
    if (!first || !second)
        return std::nullopt;
    return std::pair{*first, *second};
}

} // namespace

Json Codable<QSizeF>::encode(const QSizeF& size) {
    return Json::array({size.width(), size.height()});
}
std::optional<QSizeF> Codable<QSizeF>::decode(const Json& value) {
    const auto pair = numberPair(value);
    if (!pair)
        return std::nullopt;
    return QSizeF(pair->first, pair->second);
}

Json Codable<QPointF>::encode(const QPointF& point) {
    return Json::array({point.x(), point.y()});
}
std::optional<QPointF> Codable<QPointF>::decode(const Json& value) {
    const auto pair = numberPair(value);
    if (!pair)
        return std::nullopt;
    return QPointF(pair->first, pair->second);
}

Json Codable<QRectF>::encode(const QRectF& rect) {
    return Json::array({Json::array({rect.x(), rect.y()}), Json::array({rect.width(), rect.height()})});
}
// Reads origin first, then size: [[0,-1080],[1920,1080]] becomes x 0, y -1080, width 1920, height
// 1080. A flat array of four numbers fails the size check.
std::optional<QRectF> Codable<QRectF>::decode(const Json& value) {
    if (!value.is_array() || value.size() != 2)
        return std::nullopt;
    const auto origin = numberPair(value[0]);
    const auto size = numberPair(value[1]);
    if (!origin || !size)
        return std::nullopt;
    return QRectF(origin->first, origin->second, size->first, size->second);
}

Json Codable<bool>::encode(bool flag) {
    return Json(flag);
}
std::optional<bool> Codable<bool>::decode(const Json& value) {
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

Json Codable<QUrl>::encode(const QUrl& url) {
    return json::toStd(url.toString(QUrl::FullyEncoded));
}
std::optional<QUrl> Codable<QUrl>::decode(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const QString text = json::toQt(value.get_ref<const std::string&>());
    if (text.isEmpty())
        return std::nullopt;
    // Strict mode makes QUrl reject malformed text instead of repairing it, so isValid below
    // reports on the text as it was stored.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

Json Codable<QByteArray>::encode(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}
std::optional<QByteArray> Codable<QByteArray>::decode(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    return detail::strictBase64(&value);
}

namespace {
constexpr char kArchiveMagic[] = "MBWA";
constexpr qint32 kArchiveVersion = 1;
const QString kColorClass = QStringLiteral("QColor");
} // namespace

// The header is the four magic bytes without their terminating NUL, the version, then the class
// name; the colour follows. unarchive must read the same fields in the same order.
QByteArray SecureArchive<QColor>::archive(const QColor& color) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version fixes how Qt lays out QString and QColor. It must equal the one set in
    // unarchive, or stored colours could stop being readable when the Qt library changes.
    out.setVersion(QDataStream::Qt_6_4);
    out.writeRawData(kArchiveMagic, 4);
    out << kArchiveVersion << kColorClass << color;
    return bytes;
}

QColor SecureArchive<QColor>::unarchive(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    char magic[4] = {};
    if (in.readRawData(magic, 4) != 4 || std::memcmp(magic, kArchiveMagic, 4) != 0)
        throw ArchiveError("The data is not an archive.");
    qint32 version = 0;
    QString className;
    in >> version >> className;
    // One status check covers both reads, because QDataStream keeps its first error. A truncated
    // header therefore ends here, with the version message.
    if (in.status() != QDataStream::Ok || version != kArchiveVersion)
        throw ArchiveError("The archive has a version this program cannot read.");
    if (className != kColorClass)
        throw ArchiveError("The archive holds no colour.");
    QColor color;
    in >> color;
    // Bytes left over after the colour count as damage too, so an archive must end exactly where
    // the colour does.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        throw ArchiveError("The colour archive is damaged.");
    return color;
}

namespace detail {

// The loop only limits the characters; a misplaced '=' is caught by the decoder's abort option
// below. For example "QUI=" gives the two bytes "AB", while "QUI" fails the length check.
std::optional<QByteArray> strictBase64(const Json* value) {
    if (!value || !value->is_string())
        return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    // Standard alphabet with padding, no line breaks or spaces, a whole number of quads.
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (const char c : text) {
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
        if (!ok)
            return std::nullopt;
    }
    const auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// Kept out of the header's template so that including Transforms.h does not pull in the logging
// header.
void logUnarchiveFailure(const char* what) {
    V2Logging::mapping()->emergency("Failed to unarchive. {}", what);
}

} // namespace detail

} // namespace mbw
