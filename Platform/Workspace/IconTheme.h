#pragma once
// Named icons from the icon theme, looked up after the freedesktop Icon Theme rules by our own code: Qt's theme
// lookup knows no folders on the offscreen platform, lives in unguarded global state and draws through pixmaps,
// while this reads the theme's index files and image files only, so it works on any thread and without a GUI
// application.
//
// Themes searched: the desktop's theme as Qt reports it (read on the GUI thread of a QGuiApplication only) and
// the themes it inherits, then "hicolor"; in the folders ~/.icons and <each XDG data folder>/icons; last the
// "pixmaps" folder of each XDG data folder. Only images Qt can read count (PNG and XPM always, SVG when its
// image plugin is installed). Nothing is cached: every call reads the index files afresh.

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace platform {

class IconTheme {
public:
    IconTheme() = delete;

    // The file of the icon named `name` (no extension, no '/') that best fits `side` pixels: one from a theme
    // folder made for that size if any, else from the folder whose size is nearest. Absent when no theme has it.
    static std::optional<QString> iconFile(const QString& name, int side);

    // The icon drawn at `size`, scaled and centred to fill it exactly; at its own size when `size` is absent.
    // Null when there is no such icon or it cannot be read.
    static QImage image(const QString& name, const std::optional<QSize>& size);

    // An image file drawn like image() does.
    static QImage imageFromFile(const QString& path, const std::optional<QSize>& size);
};

} // namespace platform
