/*
 * Builds the description of one application from either its id or the URL of its desktop entry.
 * Both ways settle the name and id first and fetch the icon last, so an application that is turned
 * down costs no icon drawing. A missing name rejects the application, but a missing icon does not.
 */
#include "MBWShared2/Apps/PossibleApp.h"

#include "MBWShared2/Apps/BundleExtensions.h"
#include "MBWShared2/Apps/ImageExtensions.h"
#include "MBWShared2/Logging/Logging.h"
#include "Platform/Workspace/Workspace.h"

namespace mbw {
namespace {

// Wrapped in an optional because applicationIcon() takes the size that way; the icon is asked for
// at 96 x 96.
std::optional<QSizeF> iconSize() {
    return QSizeF(PossibleApp::appIconSize(), PossibleApp::appIconSize());
}

} // namespace

double PossibleApp::appIconSize() {
    static const double side = 96.0;
    return side;
}

std::optional<PossibleApp> PossibleApp::fromBundleID(const QString& bundleID) {
    const std::optional<QString> path = platform::Workspace::pathForApplication(bundleID);
    if (!path) {
        Shared2::general()->debug("Cannot find path for app with bundle ID: {}", bundleID);
        return std::nullopt;
    }
    PossibleApp app;
    app.bundleID = bundleID;
    app.urlToApp = QUrl::fromLocalFile(*path);
    // The path is already known, so the name is read from it directly instead of looking the id up
    // a second time.
    app.name = BundleExtensions::nameOfApp(*app.urlToApp, Shared2::general());
    if (!app.name)
        return std::nullopt;
    app.icon = ImageExtensions::applicationIcon(bundleID, iconSize());
    return app;
}

std::optional<PossibleApp> PossibleApp::fromURLToApp(const QUrl& urlToApp) {
    PossibleApp app;
    app.name = BundleExtensions::nameOfApp(urlToApp, Shared2::general());
    if (!app.name)
        return std::nullopt;
    // An entry can have a readable name and still no id, for instance when its file name does not
    // end in ".desktop"; it is then rejected.
    const std::optional<QString> bundleID = BundleExtensions::bundleID(urlToApp);
    if (!bundleID)
        return std::nullopt;
    app.bundleID = *bundleID;
    app.urlToApp = urlToApp;
    // The icon of this very entry: an entry outside the applications folders, or one shadowed by another of the
    // same id, is not the one its id finds.
    const int side = int(appIconSize());
    app.icon = platform::Workspace::iconForApplication(urlToApp.toLocalFile(), QSize(side, side));
    return app;
}

} // namespace mbw
