#pragma once
// The JSON value type of the scene model and the small readers every mapping uses. Objects keep their keys in the
// order they were written. Reading never throws: a key that is absent or of another JSON kind gives no value, and
// the caller keeps its default.

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mbw {

using Json = nlohmann::ordered_json;

// What a reader skipped and why, for the person whose document it was. Texts only; never fatal.
using ReadWarnings = std::vector<QString>;

namespace json {

// The value under the key of an object; null when `object` is no object or has no such key.
const Json* member(const Json& object, std::string_view key);

std::optional<QString> string(const Json& object, std::string_view key);
// A JSON number, integer or not (a boolean is no number).
std::optional<double> number(const Json& object, std::string_view key);
// A JSON integer, or a floating number that holds a whole value that fits; anything else gives no value.
std::optional<std::int64_t> integer(const Json& object, std::string_view key);
// A real JSON boolean.
std::optional<bool> boolean(const Json& object, std::string_view key);

std::string toStd(const QString& text);
QString toQt(const std::string& text);

// ---- Parsing. Every JSON text we read, a whole document or a text held inside one of its strings, is parsed here.

// Texts nested deeper than this (arrays and objects, strings do not count) are refused unparsed: the parser and the
// tree recurse once per level, and a few thousand levels of "[" exhaust the stack. A real document is six levels
// deep; a text inside a string, two.
inline constexpr int kMaximumDepth = 128;

// parseBounded, which also says why a text was refused: ParsedJSON.h.

// ---- JSON text held inside a JSON string ("offset", "scale", "connected", "size", "frame", URLs, data).
// The one place where such text is made and parsed.

// parseBounded's value.
std::optional<Json> parseText(std::string_view text);
// Compact JSON text as the platform encoder writes it: no spaces, whole numbers without a fraction, "/" escaped as
// "\/". No value when the value holds a number that is not finite.
std::optional<std::string> encodeText(const Json& value);

} // namespace json
} // namespace mbw
