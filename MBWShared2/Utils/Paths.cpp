#include "MBWShared2/Utils/Paths.h"

#include "MBWShared2/Utils/MBWError.h"
#include "Platform/Foundation/StandardFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <filesystem>
#include <limits>
#include <utility>

namespace mbw {
namespace {

// Base name and extension: the extension follows the last full stop, unless that full stop starts the name
// (".hidden" has none).
std::pair<QString, QString> splitExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

QStringList listFolder(const QString& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(fs::path(QFile::encodeName(folder).toStdString()), error);
    if (error)
        throw FileSystemError(MBWError::fromSystemError(error, folder));
    QStringList names;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        names.append(QFile::decodeName(QByteArray::fromStdString(it->path().filename().native())));
    }
    if (error)
        throw FileSystemError(MBWError::fromSystemError(error, folder));
    return names;
}

} // namespace

QString expandingTildeInPath(const QString& path) {
    if (path != u"~" && !path.startsWith(u"~/"))
        return path;
    try {
        return platform::StandardFolders::home() + path.mid(1);
    } catch (const platform::FolderError& refused) {
        throw FileSystemError(MBWError::errorWithMessage(QString::fromStdString(refused.what())));
    }
}

std::optional<qint64> nextHighestNumberFor(const QString& filename, const QStringList& content) {
    if (content.isEmpty())
        return std::nullopt;
    // File names are data: both parts are escaped, and the full stop before the extension is a full stop.
    const auto [base, extension] = splitExtension(filename);
    const QRegularExpression pattern(QRegularExpression::escape(base) + QStringLiteral("[\\s ]*(\\d*)\\.") +
                                         QRegularExpression::escape(extension),
                                     QRegularExpression::CaseInsensitiveOption);
    if (!pattern.isValid())
        return std::nullopt;

    qint64 highest = 0;
    for (const QString& name : content) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QString digits = match.captured(1);
        if (digits.isEmpty()) {
            highest = std::max<qint64>(highest, 1);
            continue;
        }
        bool ok = false;
        const qint64 number = digits.toLongLong(&ok);
        if (ok)
            highest = std::max(highest, number);
    }
    if (highest <= 0 || highest == std::numeric_limits<qint64>::max())
        return std::nullopt;
    return highest + 1;
}

QString uniquelyNumbered(const QString& folderPath, const QString& nameWithExtension) {
    const QString plain = folderPath + u'/' + nameWithExtension;
    const QString expanded = expandingTildeInPath(folderPath);
    if (!QFileInfo(expanded).isDir())
        return plain;

    const QStringList entries = listFolder(expanded);
    const auto [untrimmedBase, untrimmedExtension] = splitExtension(nameWithExtension);
    const QString base = untrimmedBase.trimmed();
    const QString extension = untrimmedExtension.trimmed();
    const auto numbered = [&](qint64 number) {
        return base + u' ' + QString::number(number) + u'.' + extension;
    };

    const std::optional<qint64> next = nextHighestNumberFor(nameWithExtension, entries);
    QString fileName = next ? numbered(*next) : nameWithExtension;
    // The numbering rule can land on a name in use (a number too large to read, an unnumbered name that does
    // not match its own pattern): never hand out an existing file, count on instead.
    const QSet<QString> taken(entries.cbegin(), entries.cend());
    qint64 number = next.value_or(1);
    while (taken.contains(fileName) && number < std::numeric_limits<qint64>::max())
        fileName = numbered(++number);
    return folderPath + u'/' + fileName;
}

} // namespace mbw
