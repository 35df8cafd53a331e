#pragma once
// The bounded parse with what it found, apart from JSON.h: a value type that holds a JSON value makes every unit
// that sees it compile the JSON type's machinery, and few units parse whole texts.

#include "MBWVideo2/Model/Serialization/JSON.h"

#include <optional>
#include <string_view>

namespace mbw::json {

struct ParsedText {
    // Absent when the text was refused: too deep, or not exactly one JSON value.
    std::optional<Json> value;
    bool tooDeep = false;
    // Numbers beyond the range of a double, each read as null: only that value is lost, not the whole text.
    int numbersOutOfRange = 0;
};

// Parses a complete JSON text, scalars included ("true", "12", "\"a\""); refuses anything that is not exactly one
// JSON value (trailing garbage, empty text, comments, NaN) and anything nested deeper than `maximumDepth`, before
// building a tree.
ParsedText parseBounded(std::string_view text, int maximumDepth = kMaximumDepth);

} // namespace mbw::json
