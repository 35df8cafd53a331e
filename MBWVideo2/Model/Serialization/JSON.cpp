#include "MBWVideo2/Model/Serialization/JSON.h"

#include <cmath>

namespace mbw::json {

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<QString> string(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return toQt(value->get_ref<const std::string&>());
}

std::optional<double> number(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

std::optional<std::int64_t> integer(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return std::int64_t(v);
    }
    if (value->is_number_float()) {
        const double v = value->get<double>();
        // 2^63 itself does not fit.
        if (!std::isfinite(v) || v != std::trunc(v) || v < -9.2233720368547758e18 || v >= 9.2233720368547758e18)
            return std::nullopt;
        return std::int64_t(v);
    }
    return std::nullopt;
}

std::optional<bool> boolean(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::string toStd(const QString& text) {
    return text.toStdString();
}

QString toQt(const std::string& text) {
    return QString::fromStdString(text);
}

std::optional<Json> parseText(std::string_view text) {
    // Without exceptions a failed parse gives a "discarded" value; comments stay disallowed.
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

namespace {

bool allFinite(const Json& value) {
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_array() || value.is_object()) {
        for (const auto& element : value)
            if (!allFinite(element))
                return false;
    }
    return true;
}

// Whole doubles as integers ([1280,720] rather than [1280.0,720.0]), as the platform encoder writes them; only
// where the integer is exact.
Json withWholeNumbersAsIntegers(const Json& value) {
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && !(v == 0 && std::signbit(v)))
            return Json(std::int64_t(v));
        return value;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value)
            out.push_back(withWholeNumbersAsIntegers(element));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, element] : value.items())
            out[key] = withWholeNumbersAsIntegers(element);
        return out;
    }
    return value;
}

} // namespace

std::optional<std::string> encodeText(const Json& value) {
    if (!allFinite(value))
        return std::nullopt;
    const std::string compact = withWholeNumbersAsIntegers(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    // A "/" can only stand inside a string literal in JSON text, where "\/" means the same.
    std::string out;
    out.reserve(compact.size() + 8);
    for (const char c : compact) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

} // namespace mbw::json
