#pragma once
// Images: bundle pictures, application icons, tinting, and saving or copying rendered images. Images are
// QImages; what macOS draws in points is drawn in pixels here. No state; any thread.

#include "Platform/Foundation/Bundle.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>

namespace mbw {

// A PNG that could not be saved. Nothing was written in its place: a file already at the path keeps its
// content.
class SaveImageError : public std::runtime_error {
public:
    enum class Reason {
        notAFileURL, // the path is no local file URL
        noImageData, // no PNG can be made of the image (a null image, or the encoder refused it)
        writeFailed, // the file could not be written or put in place
    };
    SaveImageError(Reason reason, const QString& message);
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

class ImageExtensions {
public:
    ImageExtensions() = delete;

    // The bundle's picture of that name: the resource with exactly that name, else the name with an image
    // extension Qt can read (".png" first). The default image, or absent, when there is none.
    static QImage image(const QString& named, const platform::Bundle& inBundle, const QImage& defaultImage);
    static std::optional<QImage> image(const QString& named, const platform::Bundle& inBundle);

    // The icon of the installed application with that desktop-entry id, drawn at the size when one is given
    // (and not empty), else at the icon's own size; the generic application icon when the application names
    // none. Absent, with an error on Shared2.general, when no application is installed under the id.
    static std::optional<QImage> applicationIcon(const QString& bundleID, const std::optional<QSizeF>& atSize);

    // The variant of a system symbol image at a point size and font weight. Linux icon themes have no such
    // variants, so the answer is always absent, as it is on the original platform for an image that has none.
    static std::optional<QImage> resizedSystemIcon(const QImage& image, double newSize, QFont::Weight weight);

    // A copy of the image in which every pixel takes the colour in proportion to its own opacity (source-atop),
    // so transparent pixels stay transparent; the copy is premultiplied ARGB32. A null image gives a null image.
    static QImage tint(const QImage& image, const QColor& color);

    // Writes the image as a PNG file at the file URL, atomically: the file appears complete or not at all, and a
    // file already there is replaced only by a complete one (a link there is replaced, not written through). The
    // file is its owner's alone (0600) from its first moment, whatever the one it replaces allowed. Throws
    // SaveImageError when nothing could be saved.
    // The size is not used: the image is saved at its own size.
    static void saveToPath(const QImage& image, const QUrl& path, const QSizeF& size);

    // An independent copy of the image (its own pixels, whatever memory the image was drawn over); absent for a
    // null image.
    static std::optional<QImage> toNSImage(const QImage& image);
};

} // namespace mbw
