/*
 * Finds, recolours, copies and saves pictures as QImages. Bundle pictures are searched for under a
 * list of candidate file names, and application icons come from the workspace by way of the
 * desktop entry's path. Lookups report failure as an absent value, while saving throws
 * SaveImageError with a reason, and it encodes the whole PNG in memory before it touches the disk.
 */
#include "MBWShared2/Apps/ImageExtensions.h"

#include "MBWShared2/Logging/Logging.h"
#include "Platform/Foundation/PrivateFile.h"
#include "Platform/Workspace/Workspace.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cstring>

namespace mbw {

SaveImageError::SaveImageError(Reason reason, const QString& message)
    : std::runtime_error(message.toStdString()), reason_(reason) {}

QImage ImageExtensions::image(const QString& named, const platform::Bundle& inBundle, const QImage& defaultImage) {
    return image(named, inBundle).value_or(defaultImage);
}

std::optional<QImage> ImageExtensions::image(const QString& named, const platform::Bundle& inBundle) {
    if (named.isEmpty() || QDir::isAbsolutePath(named))
        return std::nullopt;
    const QString folder = QDir::cleanPath(inBundle.resourceFolder());
    // For "logo" the order is "logo", "logo.png", then "logo." with each other format Qt can read.
    // The loop skips png because it already stands second.
    QStringList candidates{named};
    candidates.append(named + QStringLiteral(".png"));
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        if (format != "png")
            candidates.append(named + QLatin1Char('.') + QString::fromLatin1(format));
    }
    for (const QString& candidate : candidates) {
        // Cleaning resolves any ".." before the comparison, so "../x" falls outside the folder and
        // is passed over. The added slash matters too: without it a folder "/a/res" would also
        // accept "/a/resold/x".
        const QString path = QDir::cleanPath(inBundle.pathForResource(candidate));
        if (!path.startsWith(folder + QLatin1Char('/')) || !QFileInfo(path).isFile())
            continue;
        QImageReader reader(path);
        reader.setAutoTransform(true);
        QImage read = reader.read();
        // A file that exists but cannot be decoded does not end the search; the next candidate
        // gets its turn.
        if (!read.isNull())
            return read;
    }
    return std::nullopt;
}

std::optional<QImage> ImageExtensions::applicationIcon(const QString& bundleID, const std::optional<QSizeF>& atSize) {
    const std::optional<QString> path = platform::Workspace::pathForApplication(bundleID);
    if (!path) {
        Shared2::general()->error("Cannot find path for app with bundle ID: {}", bundleID);
        return std::nullopt;
    }
    // toSize() rounds to whole pixels, so 95.6 becomes 96 and 0.4 becomes 0. A side of 0 makes the
    // size empty, and the icon then comes at its own size, as when no size is given.
    const QSize size = atSize ? atSize->toSize() : QSize();
    if (size.isValid() && !size.isEmpty())
        return platform::Workspace::iconForApplication(*path, size);
    return platform::Workspace::iconForApplication(*path);
}

std::optional<QImage> ImageExtensions::resizedSystemIcon(const QImage&, double, QFont::Weight) {
    return std::nullopt;
}

QImage ImageExtensions::tint(const QImage& image, const QColor& color) {
    if (image.isNull())
        return {};
    // Source-atop needs an alpha channel to weigh the colour by. An opaque colour replaces the
    // picture's own colours entirely, while one at half opacity leaves about half of them showing;
    // the pixel's alpha stays the same in both cases.
    QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&copy); // painting detaches the copy: the image it was made from stays as it was
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(copy.rect(), color);
    // Painting must be over before the image is handed out, since a paint device may not go away
    // under an active painter.
    painter.end();
    return copy;
}

void ImageExtensions::saveToPath(const QImage& image, const QUrl& path, const QSizeF& /*size*/) {
    if (!path.isLocalFile())
        throw SaveImageError(SaveImageError::Reason::notAFileURL,
                             QStringLiteral("cannot save a PNG at %1: not a file URL").arg(path.toString()));
    const QString file = path.toLocalFile();
    if (image.isNull())
        throw SaveImageError(SaveImageError::Reason::noImageData,
                             QStringLiteral("cannot save a PNG at %1: the image is empty").arg(file));
    // The buffer and writer live in an inner scope, so they are finished with the bytes before
    // these go to the file. A failed encoding throws here, with the old file still untouched.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(image))
            throw SaveImageError(SaveImageError::Reason::noImageData,
                                 QStringLiteral("cannot make a PNG for %1: %2").arg(file, writer.errorString()));
    }
    // A rendered image shows whatever the screen did: only its owner may read it, whoever could read the file it
    // replaces, and from its first moment, or whoever opened it meanwhile would read all written after.
    if (const int error = platform::replaceWithPrivateFile(file, png)) {
        // The result is an errno value, zero meaning success, and strerror() turns it into text
        // for the message.
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        throw SaveImageError(SaveImageError::Reason::writeFailed,
                             QStringLiteral("cannot write %1: %2").arg(file, reason));
    }
}

std::optional<QImage> ImageExtensions::toNSImage(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    // Returning the argument would only share its pixels, and an image built over someone else's
    // buffer is valid no longer than that buffer.
    return image.copy();
}

} // namespace mbw
