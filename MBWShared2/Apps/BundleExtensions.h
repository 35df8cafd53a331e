#pragma once
// Names and ids of applications. What macOS reads from a bundle's Info.plist comes from the desktop entry here:
//   CFBundleDisplayName -> Name, as localised for the current locale where the entry gives a translation
//   CFBundleName        -> GenericName (localised the same way): the entry's own second name, so that an entry
//                          with neither name still has none, as a bundle without both keys has none
//   CFBundleIdentifier  -> the desktop-entry id (platform::Workspace::desktopEntryIdForPath)
// The "application bundle at a path" is the desktop entry file itself. No state; any thread.

#include "MBWShared2/Logging/Logging.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace mbw {

class BundleExtensions {
public:
    BundleExtensions() = delete;

    // The main bundle's display name (platform::Bundle::main()), absent when it has none.
    static std::optional<QString> appNameFromMainBundle();
    // appNameFromMainBundle(), or "<Unknown>".
    static QString applicationName();
    // appNameFromMainBundle(), or the default.
    static QString applicationName(const QString& defaultValue);

    // The name of the application whose desktop entry is at the file URL: its Name, else its GenericName; absent
    // when the entry cannot be read or has neither, with one warning on `logger` when it is not null.
    static std::optional<QString> nameOfApp(const QUrl& atPath, const std::shared_ptr<Logger>& logger);
    // The name of the installed application with that desktop-entry id; absent (and nothing logged) when none
    // is installed under it, else as nameOfApp.
    static std::optional<QString> nameOfAppWithBundleID(const QString& bundleID, const std::shared_ptr<Logger>& logger);
    // The desktop-entry id of the entry at the file URL; absent when the file cannot be read as a desktop entry
    // or its name does not end in ".desktop". Logs nothing.
    static std::optional<QString> bundleID(const QUrl& ofAppAtPath);
};

} // namespace mbw
