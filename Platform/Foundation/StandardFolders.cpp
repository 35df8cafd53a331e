#include "Platform/Foundation/StandardFolders.h"

#include "Platform/Foundation/Bundle.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {
namespace {

// The XDG rule: only an absolute path counts; anything else means the default.
QString xdgFolder(const char* variable, const char* fallbackUnderHome) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(StandardFolders::home() + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}

} // namespace

QString StandardFolders::home() { return QDir::homePath(); }
QString StandardFolders::applicationSupport() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
QString StandardFolders::caches() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }
QString StandardFolders::config() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }
QString StandardFolders::state() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }

QString StandardFolders::logs() {
    return state() + QLatin1Char('/') + Bundle::main().displayName().value_or(QStringLiteral("logs"));
}

QString StandardFolders::movies() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return folder.isEmpty() ? home() + QStringLiteral("/Videos") : folder;
}

QString StandardFolders::documents() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder.isEmpty() ? home() + QStringLiteral("/Documents") : folder;
}

} // namespace platform
