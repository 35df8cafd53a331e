/*
 * Turns URLs into bundle resources, canonical paths, file types, display names and lists of
 * applications that can open them. The type and name lookups share one check that the URL names
 * something on disk. The handler lookup tries the scheme of a web address first and the file's
 * type after it, and turns what the workspace returns into PossibleApp values.
 */
#include "MBWShared2/Apps/URLExtensions.h"

#include "Platform/Workspace/Workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

namespace mbw {
namespace {

// A local file URL that names something (a dangling symbolic link counts).
std::optional<QString> existingFile(const QUrl& url) {
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    // exists() follows a link to its target and is false for a dangling one, hence the second
    // test.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    return path;
}

// Keeps the order of the keys and drops those that make() cannot describe. Of full, nameless and
// genericonly, the entry without a name goes and the other two stay in order.
template <typename Make>
std::vector<PossibleApp> describe(const QStringList& keys, Make make) {
    std::vector<PossibleApp> apps;
    for (const QString& key : keys) {
        if (std::optional<PossibleApp> app = make(key))
            apps.push_back(std::move(*app));
    }
    return apps;
}

} // namespace

std::optional<QUrl> URLExtensions::urlFromFileInBundle(const QString& file, const platform::Bundle& bundle) {
    if (file.isEmpty() || QDir::isAbsolutePath(file))
        return std::nullopt;
    const QString folder = QDir::cleanPath(bundle.resourceFolder());
    const QString path = QDir::cleanPath(bundle.pathForResource(file));
    // Both paths are cleaned before they are compared, so "../x" is refused, and so is ".", which
    // cleans to the folder itself and lacks the slash after it.
    if (!path.startsWith(folder + QLatin1Char('/')) || !QFileInfo::exists(path))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

std::optional<QUrl> URLExtensions::canonicalPathMBW(const QUrl& url) {
    if (!url.isLocalFile())
        return std::nullopt;
    QString path = url.toLocalFile();
    // With a trailing slash left on, the last component would be empty. The length test keeps the
    // root as "/" so that it is recognised below.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt; // relative: names no definite file
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash == path.size() - 1)
        return std::nullopt; // the root: no components
    const QString lastComponent = path.mid(slash + 1);
    const QString parent = slash == 0 ? QStringLiteral("/") : path.left(slash);
    // Only the parent is resolved. If "/var/link" points to "/srv/data", then "/var/link/x/"
    // becomes "/srv/data/x", even when x is a link itself. A parent that does not exist gives an
    // empty string.
    const QString canonicalParent = QFileInfo(parent).canonicalFilePath();
    if (canonicalParent.isEmpty())
        return std::nullopt;
    // The root already ends in a slash; joining it like other folders would give "//x".
    const QString joined = canonicalParent == QLatin1String("/") ? QLatin1Char('/') + lastComponent
                                                                 : canonicalParent + QLatin1Char('/') + lastComponent;
    return QUrl::fromLocalFile(joined);
}

bool URLExtensions::handlersForURL(const QUrl& url, std::vector<PossibleApp>& appsArray) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (const std::optional<QStringList> paths = platform::Workspace::applicationPathsForURLScheme(scheme)) {
            // Scheme handlers arrive as entry paths and type handlers, further down, as ids, so
            // each list has its own factory. The result replaces whatever appsArray held.
            appsArray = describe(*paths, [](const QString& path) {
                return PossibleApp::fromURLToApp(QUrl::fromLocalFile(path));
            });
            return true;
        }
    }
    // A web address is no local file and has no type, so one whose scheme has no handlers ends in
    // false here.
    const std::optional<QString> type = typeIdentifier(url);
    if (!type)
        return false;
    const std::optional<QStringList> ids = platform::Workspace::applicationIdsForContentType(*type);
    if (!ids)
        return false;
    appsArray = describe(*ids, [](const QString& id) { return PossibleApp::fromBundleID(id); });
    return true;
}

std::optional<QString> URLExtensions::typeIdentifier(const QUrl& url) {
    const std::optional<QString> path = existingFile(url);
    if (!path)
        return std::nullopt;
    // The default matching weighs both the file's name and its content, so the file may have to be
    // opened.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(*path);
    if (!type.isValid())
        return std::nullopt;
    return type.name();
}

std::optional<QString> URLExtensions::localizedName(const QUrl& url) {
    const std::optional<QString> path = existingFile(url);
    if (!path)
        return std::nullopt;
    const QString name = QFileInfo(*path).fileName();
    // The root has no last component, so its file name is empty and the slash stands in for it.
    return name.isEmpty() ? QStringLiteral("/") : name;
}

} // namespace mbw
