#include "MBWVideo2/Model/Serialization/JSON.h"
#include "MBWVideo2/Model/Serialization/ParsedJSON.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include <locale.h>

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

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number at the start of `text`, or 0 when none starts there.
std::size_t numberLength(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digits())
        return 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits())
            return 0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return 0;
    }
    return i;
}

// True when the number overflows a double. Only an exponent or some 300 digits can; the rest skip the conversion.
bool overflowsDouble(std::string_view number) {
    if (number.size() < 300 && number.find_first_of("eE") == std::string_view::npos)
        return false;
    // The C locale's decimal point, whatever the program's locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const std::string copy(number);
    return std::isinf(strtod_l(copy.c_str(), nullptr, cLocale));
}

// One pass over the text outside its strings: the nesting depth, and where numbers beyond a double's range stand.
struct Scan {
    bool tooDeep = false;
    std::vector<std::pair<std::size_t, std::size_t>> overflowingNumbers; // offset, length
};

Scan scan(std::string_view text, int maximumDepth) {
    Scan result;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maximumDepth) {
                result.tooDeep = true;
                return result;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            if (c == '-' || isDigit(c)) {
                const std::size_t length = numberLength(text.substr(i));
                if (length == 0)
                    break; // not a number: the parser says so
                if (overflowsDouble(text.substr(i, length)))
                    result.overflowingNumbers.emplace_back(i, length);
                i += length - 1;
            }
            break;
        }
    }
    return result;
}

Json parseOrDiscard(std::string_view text) {
    // Without exceptions a failed parse gives a "discarded" value; comments stay disallowed.
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
}

} // namespace

ParsedText parseBounded(std::string_view text, int maximumDepth) {
    ParsedText result;
    // The parser takes a NUL byte for the end of the text and accepts whatever value came before it; JSON text
    // never holds one (inside a string it is written "\u0000").
    if (text.find('\0') != std::string_view::npos)
        return result;
    const Scan found = scan(text, maximumDepth);
    if (found.tooDeep) {
        result.tooDeep = true;
        return result;
    }
    Json parsed;
    if (found.overflowingNumbers.empty()) {
        parsed = parseOrDiscard(text);
    } else {
        // The parser refuses the whole text for one such number; give it null in that number's place.
        std::string patched;
        patched.reserve(text.size());
        std::size_t from = 0;
        for (const auto& [offset, length] : found.overflowingNumbers) {
            patched.append(text.substr(from, offset - from));
            patched.append("null");
            from = offset + length;
        }
        patched.append(text.substr(from));
        parsed = parseOrDiscard(patched);
    }
    if (parsed.is_discarded())
        return result;
    result.value = std::move(parsed);
    result.numbersOutOfRange = int(found.overflowingNumbers.size());
    return result;
}

std::optional<Json> parseText(std::string_view text) {
    return parseBounded(text).value;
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
