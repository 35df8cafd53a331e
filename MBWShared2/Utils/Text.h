#pragma once
// Small text operations.

#include <QString>

class QFont;

namespace mbw {

// The first character of the first word and of the last word, upper-cased: "red green blue" gives "RB", "red"
// gives "R". Words are split at spaces only; an empty text or one of spaces gives an empty text. Any thread.
QString initials(const QString& text);

// The width, in points, of the text drawn in the font. Main thread (text measurement).
qreal widthOfString(const QString& text, const QFont& font);

// The unsigned decimal digits of a four-character code ("1634754915"), not its four characters. Any thread.
QString osTypeToString(quint32 code);

} // namespace mbw
