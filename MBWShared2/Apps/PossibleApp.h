#pragma once
// One installed application the user may choose, for the pickers' icon grids and the application streams: its
// desktop-entry id (where macOS has a bundle identifier), name, icon and the location of its desktop entry.
// A plain value; any thread.

#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

namespace mbw {

struct PossibleApp {
    QString bundleID;              // desktop-entry id, "org.example.Viewer.desktop"
    std::optional<QString> name;   // display name: the entry's Name (BundleExtensions::nameOfApp)
    std::optional<QImage> icon;    // appIconSize x appIconSize
    std::optional<QUrl> urlToApp;  // file URL of the desktop entry

    // The side, in pixels, of every icon PossibleApp fetches: 96.
    static double appIconSize();

    // The installed application with that id. Absent when none is installed under it (logged at debug level on
    // Shared2.general) or its name cannot be read.
    static std::optional<PossibleApp> fromBundleID(const QString& bundleID);
    // The application whose desktop entry is at that file URL. Absent when its name or its id cannot be read.
    static std::optional<PossibleApp> fromURLToApp(const QUrl& urlToApp);

    // Field by field; icons are equal when their pixels are (the same image is equal to itself).
    bool operator==(const PossibleApp&) const = default;
};

} // namespace mbw
