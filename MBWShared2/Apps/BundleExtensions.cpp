/*
 * Answers what an application is called and which id it has, by loading its desktop entry from
 * disk. A lookup by id first asks the workspace for the entry's path and then goes on as a lookup
 * by URL, so the choice of name and its warnings sit in one method. The application's own name
 * takes a separate way, through the main bundle with a fallback text.
 */
#include "MBWShared2/Apps/BundleExtensions.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Workspace/DesktopEntry.h"
#include "Platform/Workspace/Workspace.h"

namespace mbw {
namespace {

// The file a URL names; for anything but a file URL its path, which then names no readable file.
QString filePath(const QUrl& url) {
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

} // namespace

std::optional<QString> BundleExtensions::appNameFromMainBundle() {
    return platform::Bundle::main().displayName();
}

QString BundleExtensions::applicationName() {
    return applicationName(QStringLiteral("<Unknown>"));
}

QString BundleExtensions::applicationName(const QString& defaultValue) {
    return appNameFromMainBundle().value_or(defaultValue);
}

std::optional<QString> BundleExtensions::nameOfApp(const QUrl& atPath, const std::shared_ptr<Logger>& logger) {
    const QString path = filePath(atPath);
    const std::optional<platform::DesktopEntry> entry = platform::DesktopEntry::load(path);
    if (!entry) {
        if (logger)
            logger->warning("Cannot find app name for: {}. Cannot load a desktop entry at: {}", atPath.toString(), path);
        return std::nullopt;
    }
    // Name goes first: an entry with "Full App" and the generic name "Generic Full" answers "Full
    // App", and one with a generic name alone answers that.
    if (entry->name)
        return entry->name;
    if (entry->genericName)
        return entry->genericName;
    if (logger)
        logger->warning("Cannot find app name for: {}. No Name/GenericName in desktop entry: {}", atPath.toString(),
                        entry->description());
    return std::nullopt;
}

std::optional<QString> BundleExtensions::nameOfAppWithBundleID(const QString& bundleID,
                                                               const std::shared_ptr<Logger>& logger) {
    const std::optional<QString> path = platform::Workspace::pathForApplication(bundleID);
    // Ends without a log line; PossibleApp::fromBundleID, which looks the id up itself, writes its
    // own.
    if (!path)
        return std::nullopt;
    return nameOfApp(QUrl::fromLocalFile(*path), logger);
}

std::optional<QString> BundleExtensions::bundleID(const QUrl& ofAppAtPath) {
    const std::optional<platform::DesktopEntry> entry = platform::DesktopEntry::load(filePath(ofAppAtPath));
    // An empty id counts as none, so a caller that gets an id can rely on it having text.
    if (!entry || entry->id.isEmpty())
        return std::nullopt;
    return entry->id;
}

} // namespace mbw
