#include "MBWVideo2/Utils/FileTypes.h"

#include "MBWVideo2/Utils/MediaFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>

#include <sys/stat.h>

namespace mbw {

namespace {

// The type of the extension of the URL's path; invalid when the path has no extension.
QMimeType typeOfPathExtension(const QUrl& url) {
    const QString suffix = QFileInfo(url.path()).suffix();
    if (suffix.isEmpty())
        return {};
    // By extension alone, never by content: the file need not exist.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + suffix, QMimeDatabase::MatchExtension);
    // An unknown extension gives the database's default type, which conforms to nothing we test for.
    if (!type.isValid() || type.isDefault())
        return {};
    return type;
}

bool conformsToPrefix(const QMimeType& type, const QString& prefix) {
    if (!type.isValid())
        return false;
    if (type.name().startsWith(prefix))
        return true;
    for (const QString& ancestor : type.allAncestors())
        if (ancestor.startsWith(prefix))
            return true;
    return false;
}

} // namespace

bool representsAPDF(const QUrl& url) {
    const QMimeType type = typeOfPathExtension(url);
    return type.isValid() && type.inherits(QStringLiteral("application/pdf"));
}

bool representsAPublicMovie(const QUrl& url) {
    return conformsToPrefix(typeOfPathExtension(url), QStringLiteral("video/"));
}

bool representsAnImage(const QUrl& url) {
    return conformsToPrefix(typeOfPathExtension(url), QStringLiteral("image/"));
}

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QStringList allowableAudioVisualUTIs() {
    QStringList types;
    // Sound files make no input: a movie is the only media read for its sound.
    // Movie types by their own name: types that merely descend from one (ringtones, media links) are no movies.
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
        if (type.name().startsWith(QLatin1String("video/")))
            types << type.name();
    }
    types << QStringLiteral("application/pdf");
    // Only the types of formats a picture is decoded in (told from its bytes): the reader knows more.
    const QList<QByteArray> offered = offeredStillPictureFormats();
    for (const QByteArray& type : QImageReader::supportedMimeTypes()) {
        const QList<QByteArray> formats = QImageReader::imageFormatsForMimeType(type);
        if (std::any_of(formats.begin(), formats.end(), [&](const QByteArray& f) { return offered.contains(f); }))
            types << QString::fromLatin1(type);
    }
    return types;
}

std::optional<QString> unreadablePictureReason(const QUrl& url) {
    if (!url.isLocalFile() || !representsAnImage(url))
        return std::nullopt;
    // Enough for every signature, and for the blanks an SVG document may open with.
    constexpr qsizetype kHead = qsizetype(64) << 10;
    const QString path = url.toLocalFile();
    const std::optional<std::optional<QByteArray>> head =
        readWithinLimit<std::optional<QByteArray>>([path] { return readRegularFileStart(path, kHead); });
    if (!head || !*head || (*head)->isEmpty())
        return std::nullopt;
    if (!stillPictureFormat(**head).isEmpty())
        return std::nullopt;
    const QString name = QFileInfo(path).fileName();
    const QMimeType type = typeOfPathExtension(url);
    const QString kind = type.comment().isEmpty() ? type.name() : type.comment();
    return QStringLiteral("\"%1\" (%2) is in a picture format the program cannot read. Save it as PNG or JPEG to "
                          "add it.")
        .arg(name, kind);
}

bool isRegularFile(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace mbw
