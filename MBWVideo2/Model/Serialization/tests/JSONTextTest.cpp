// The one parser of every JSON text we read: its depth limit (counted outside strings, checked before any tree is
// built) and numbers beyond the range of a double.
#include "MBWVideo2/Model/Serialization/JSON.h"
#include "MBWVideo2/Model/Serialization/ParsedJSON.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mbw::Json;
namespace json = mbw::json;

// Wraps core in depth pairs of square brackets: nested(2, "1") is "[[1]]". With no core the
// innermost array is empty, which is still valid JSON.
std::string nested(int depth, const std::string& core = "") {
    return std::string(std::size_t(depth), '[') + core + std::string(std::size_t(depth), ']');
}

// Checks the two results separately: tooDeep says that the depth check refused the text, while a
// missing value alone means the parser did.
TEST(JSONText, DepthIsCountedOutsideStringsAndRefusedBeforeParsing) {
    constexpr int limit = json::kMaximumDepth;
    struct Case {
        const char* what;
        std::string text;
        bool tooDeep;
        bool parsed;
    };
    // Builds limit objects inside each other, with 1 as the innermost value; for a limit of 2 it
    // would be {"a":{"a":1}}.
    const std::string objects = [] {
        std::string text;
        for (int i = 0; i < limit; ++i)
            text += R"({"a":)";
        text += "1";
        return text + std::string(std::size_t(limit), '}');
    }();
    // Wrapping the objects in one array goes over the limit only if both bracket kinds share a
    // count. The string row holds an escaped quote, which must not end the string, and an escaped
    // backslash, after which the quote must end it.
    const Case cases[] = {
        {"arrays at the limit", nested(limit, "1"), false, true},
        {"arrays one over", nested(limit + 1, "1"), true, false},
        {"objects at the limit", objects, false, true},
        {"objects one over", "[" + objects + "]", true, false},
        {"far over: refused in one pass, never built", nested(500000), true, false},
        {"brackets in a string", R"(["[[[[\"{{{{", "\\"])", false, true},
        {"deep text in a string is one level", "[\"" + nested(1000) + "\"]", false, true},
        {"unbalanced but shallow: the parser refuses it", "[[[", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json::ParsedText parsed = json::parseBounded(c.text);
        EXPECT_EQ(parsed.tooDeep, c.tooDeep);
        EXPECT_EQ(parsed.value.has_value(), c.parsed);
        // parseText gives no reason for a refusal, but it has to accept and refuse the same texts
        // as parseBounded.
        EXPECT_EQ(json::parseText(c.text).has_value(), c.parsed);
    }
}

// A double ends near 1.8e308, so 1e400 has no finite value; the parser puts null in its place,
// counts it and keeps the neighbours.
TEST(JSONText, NumbersBeyondADoubleReadAsNullAndNothingElseIsLost) {
    struct Case {
        const char* what;
        std::string text;
        const char* expected; // compact dump; empty when refused
        int outOfRange;
    };
    // The long whole number is 1 followed by 400 zeros, which is 1e400 without an exponent.
    // "several" expects a count of 2 because the numbers are added up across nesting levels.
    // Underflow to zero is not counted.
    const Case cases[] = {
        {"one in an array", "[1e400, 2]", "[null,2]", 1},
        {"negative, capital exponent with sign", R"({"a": -1E+400, "b": "x"})", R"({"a":null,"b":"x"})", 1},
        {"a whole number of 400 digits", "[1" + std::string(400, '0') + "]", "[null]", 1},
        {"several", "[1e999,[2e999],3]", "[null,[null],3]", 2},
        {"alone", "1e400", "null", 1},
        {"the largest double stays", "[1.7976931348623157e308]", "[1.7976931348623157e+308]", 0},
        {"too small is zero, as always", "[1e-400]", "[0.0]", 0},
        {"text that looks like one stays text", R"(["1e400"])", R"(["1e400"])", 0},
        {"still refused when the text is broken", "[1e400,", "", 0},
        {"not a JSON number stays refused", "[1e400e5]", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json::ParsedText parsed = json::parseBounded(c.text);
        // For refused texts only the missing value is checked; the loop moves on before outOfRange
        // is compared.
        if (*c.expected == '\0') {
            EXPECT_FALSE(parsed.value);
            continue;
        }
        ASSERT_TRUE(parsed.value);
        EXPECT_EQ(parsed.value->dump(), c.expected);
        EXPECT_EQ(parsed.numbersOutOfRange, c.outOfRange);
    }
}

// The s suffix on the literals is essential: it keeps the full length, while a string made from a
// plain character pointer would stop at the first NUL and leave nothing to test. "12\0"s, for
// instance, has three characters.
TEST(JSONText, ARawNulByteIsNoEndOfTheText) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string text;
    };
    // Each is the text of one value followed by more: a NUL byte ends nothing, and raw it is never JSON.
    const Case cases[] = {
        {"after an object, then garbage", "{\"a\":1}\0garbage"s},
        {"after an object, only NULs (a file padded with zeros)", "{\"a\":1}\0\0\0\0"s},
        {"after an array, then a second value", "[1]\0[2]"s},
        {"after a scalar", "12\0"s},
        {"inside a string", "[\"a\0b\"]"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(json::parseBounded(c.text).value);
        EXPECT_FALSE(json::parseText(c.text));
    }
    // Written as an escape it is a character of the string like any other.
    const auto escaped = json::parseText(R"(["a\u0000b"])");
    ASSERT_TRUE(escaped);
    // The expected text is also an s literal, so the comparison covers all three characters,
    // including the one after the NUL.
    EXPECT_EQ((*escaped)[0].get<std::string>(), "a\0b"s);
}

} // namespace
