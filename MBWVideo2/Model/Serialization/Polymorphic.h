#pragma once
// Objects that map themselves to and from a JSON object, and arrays of objects of different classes written as
// items {"type": tag, "payload": object} and read back through a factory that picks the class by tag.

#include "MBWVideo2/Model/Serialization/JSON.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace mbw {

// The two directions of one mapping. Reading starts from an object whose fields hold their defaults and applies
// each key that is present and readable; it never fails. Writing adds the object's keys to `object`.
class Mappable {
public:
    virtual ~Mappable() = default;
    virtual void readJSON(const Json& object) = 0;
    virtual void writeJSON(Json& object) const = 0;

    // The object's own JSON object. Out of line: nearly every unit sees this class.
    Json toJSON() const;
};

// A mappable object that names the type tag written for it.
class PolymorphicSerializable : public Mappable {
public:
    virtual QString serializerTypeName() const = 0;
};

class PolymorphicSerializationFactory {
public:
    virtual ~PolymorphicSerializationFactory() = default;
    // A new object of the class the tag names, read from the payload; null when the tag names no class.
    virtual std::shared_ptr<PolymorphicSerializable> createFromTypeAndJSON(const QString& typeName,
                                                                           const Json& jsonDict) const = 0;
};

// One array element as written.
template <typename T>
struct PolymorphicItem {
    QString type = QStringLiteral("___unknown___");
    std::shared_ptr<T> payload;

    Json toJSON() const {
        Json item = Json::object();
        item["type"] = json::toStd(type);
        item["payload"] = payload ? payload->toJSON() : Json(nullptr);
        return item;
    }
};

template <typename T>
std::vector<PolymorphicItem<T>> toJSONPolymorphic(const std::vector<std::shared_ptr<T>>& array) {
    std::vector<PolymorphicItem<T>> items;
    items.reserve(array.size());
    // An empty reference has no class to name and nothing to write.
    for (const auto& object : array)
        if (object)
            items.push_back({object->serializerTypeName(), object});
    return items;
}

// The JSON array of the objects' items, in order.
template <typename T>
Json writePolymorphicArray(const std::vector<std::shared_ptr<T>>& array) {
    Json out = Json::array();
    for (const auto& item : toJSONPolymorphic(array))
        out.push_back(item.toJSON());
    return out;
}

namespace detail {
void warn(ReadWarnings* warnings, QString text);
} // namespace detail

// The objects made from the elements of a JSON array, in order. An element that is not an object, has no string
// "type" or no object "payload", or from which the factory makes nothing (or something that is not a T) is
// skipped with a warning naming its position; the others are kept. No value when `array` is not an array.
template <typename T>
std::optional<std::vector<std::shared_ptr<T>>> mapPolymorphic(const Json& array,
                                                              const PolymorphicSerializationFactory& factory,
                                                              ReadWarnings* warnings = nullptr,
                                                              const QString& context = QStringLiteral("item")) {
    if (!array.is_array())
        return std::nullopt;
    std::vector<std::shared_ptr<T>> made;
    made.reserve(array.size());
    std::size_t index = 0;
    for (const Json& element : array) {
        const QString where = QStringLiteral("%1 %2").arg(context).arg(index++);
        if (!element.is_object()) {
            detail::warn(warnings, where + QStringLiteral(" skipped: not an object"));
            continue;
        }
        const auto type = json::string(element, "type");
        const Json* payload = json::member(element, "payload");
        if (!type) {
            detail::warn(warnings, where + QStringLiteral(" skipped: no type"));
            continue;
        }
        if (!payload || !payload->is_object()) {
            detail::warn(warnings, where + QStringLiteral(" skipped: no payload object"));
            continue;
        }
        auto object = std::dynamic_pointer_cast<T>(factory.createFromTypeAndJSON(*type, *payload));
        if (!object) {
            detail::warn(warnings, where + QStringLiteral(" skipped: cannot make a \"%1\"").arg(*type));
            continue;
        }
        made.push_back(std::move(object));
    }
    return made;
}

// Reads the array under `key` into `field`: an absent key, or a value that is not an array, leaves the field as it
// was (the latter with a warning); otherwise the field becomes the objects made, bad elements left out.
template <typename T>
void readPolymorphicArray(const Json& object, std::string_view key, std::vector<std::shared_ptr<T>>& field,
                          const PolymorphicSerializationFactory& factory, ReadWarnings* warnings = nullptr) {
    const Json* value = json::member(object, key);
    if (!value)
        return;
    const QString context = QString::fromUtf8(key.data(), qsizetype(key.size()));
    auto made = mapPolymorphic<T>(*value, factory, warnings, context);
    if (!made) {
        detail::warn(warnings, QStringLiteral("\"%1\" ignored: not an array").arg(context));
        return;
    }
    field = std::move(*made);
}

} // namespace mbw
