#include "MBWShared2/Utils/Text.h"

#include <QFont>
#include <QFontMetricsF>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace mbw {
namespace {

// The first character as people see it (a letter with its accents, an emoji of several code points).
QString firstCharacter(const QString& text) {
    if (text.isEmpty())
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : text.size());
}

} // namespace

QString initials(const QString& text) {
    QString result;
    for (const QString& word : text.toUpper().split(u' ', Qt::SkipEmptyParts))
        result = firstCharacter(result) + firstCharacter(word);
    return result;
}

qreal widthOfString(const QString& text, const QFont& font) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

QString osTypeToString(quint32 code) { return QString::number(code); }

} // namespace mbw
