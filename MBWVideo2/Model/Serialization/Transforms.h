#pragma once
// Value transforms: fields whose type has no JSON form of its own, turned into a JSON value and back.
//
//   UUIDTransform           QUuid       <-> "6F1C...-..." (upper case written, any case read)
//   MBWCodableTransform<T>  T           <-> a JSON string holding T's JSON text: "[1280,720]", "true", "\"file:..\""
//   SecureCodingTransform<T>            <-> a JSON string holding base64 of an archive (QColor)
//   ScreenTransform         a display   <-> the six-key screen-info object (ScreenTransform.h)
//
// fromJSON takes the value under a key (null when the key is absent) and gives no value when it does not have the
// form above: the caller's field then keeps its default. toJSON gives no value when the value cannot be written:
// the key is then left out.

#include "MBWVideo2/Model/Serialization/JSON.h"

#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace mbw {

// The stored form of an identifier: upper-case, without braces.
QString uuidString(const QUuid& uuid);

struct UUIDTransform {
    // Only the standard 36-character text (8-4-4-4-12 hexadecimal digits), in either case.
    static std::optional<QUuid> fromJSON(const Json* value);
    static Json toJSON(const QUuid& uuid);
};

// How a value type is written as JSON by the platform encoder, for MBWCodableTransform. Specialised below for the
// types the documents hold.
template <typename T>
struct Codable;

template <>
struct Codable<QSizeF> {
    // [width,height]
    static Json encode(const QSizeF& size);
    static std::optional<QSizeF> decode(const Json& value);
};
template <>
struct Codable<QPointF> {
    // [x,y]
    static Json encode(const QPointF& point);
    static std::optional<QPointF> decode(const Json& value);
};
template <>
struct Codable<QRectF> {
    // [[x,y],[width,height]]
    static Json encode(const QRectF& rect);
    static std::optional<QRectF> decode(const Json& value);
};
template <>
struct Codable<bool> {
    static Json encode(bool flag);
    static std::optional<bool> decode(const Json& value);
};
template <>
struct Codable<QUrl> {
    // The absolute URL text as a JSON string; reading takes any text that parses as a URL.
    static Json encode(const QUrl& url);
    static std::optional<QUrl> decode(const Json& value);
};
template <>
struct Codable<QByteArray> {
    // Standard base64 with padding.
    static Json encode(const QByteArray& bytes);
    static std::optional<QByteArray> decode(const Json& value);
};

template <typename T>
struct MBWCodableTransform {
    static std::optional<T> fromJSON(const Json* value) {
        if (!value || !value->is_string())
            return std::nullopt;
        const auto parsed = json::parseText(value->get_ref<const std::string&>());
        if (!parsed)
            return std::nullopt;
        return Codable<T>::decode(*parsed);
    }
    // The encoder's text as a JSON string; no value when the encoder refuses (a number that is not finite).
    static std::optional<Json> toJSON(const T& value) {
        auto text = json::encodeText(Codable<T>::encode(value));
        if (!text)
            return std::nullopt;
        return Json(std::move(*text));
    }
};

// Keyed archives of objects, for SecureCodingTransform. The archive format is ours; only the envelope (base64 in a
// JSON string) is fixed.
template <typename T>
struct SecureArchive;

template <>
struct SecureArchive<QColor> {
    static QByteArray archive(const QColor& color);
    // Throws ArchiveError when the bytes are not an archive of a colour.
    static QColor unarchive(const QByteArray& bytes);
};

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {
std::optional<QByteArray> strictBase64(const Json* value);
void logUnarchiveFailure(const char* what);
} // namespace detail

template <typename T>
struct SecureCodingTransform {
    static std::optional<T> fromJSON(const Json* value) {
        const auto bytes = detail::strictBase64(value);
        if (!bytes)
            return std::nullopt;
        try {
            return SecureArchive<T>::unarchive(*bytes);
        } catch (const ArchiveError& error) {
            detail::logUnarchiveFailure(error.what());
            return std::nullopt;
        }
    }
    static std::optional<Json> toJSON(const T& value) {
        const QByteArray archive = SecureArchive<T>::archive(value);
        if (archive.isEmpty())
            return std::nullopt;
        return Json(archive.toBase64().toStdString());
    }
};

} // namespace mbw
