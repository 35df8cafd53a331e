#include "app/Views/Helpers/DropDelegates.h"

#include <QMimeData>
#include <QSysInfo>

namespace mbw {

namespace {

// A file URL naming another host is that host's file: its path read here would name some local one instead.
bool onThisHost(const QString& host) {
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

} // namespace

QList<QUrl> localFileURLs(const QMimeData* data) {
    QList<QUrl> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        // With this host named, the local path ("//host/path" to Qt) is the URL's path alone.
        const QString host = url.host();
        if (!host.isEmpty() && !onThisHost(host))
            continue;
        const QUrl file = host.isEmpty() ? url : QUrl::fromLocalFile(url.path());
        const QString path = file.toLocalFile();
        // No file has a NUL in its name ("%00"): opened, the path would end there, at some other file.
        if (!path.isEmpty() && !path.contains(QChar(u'\0')))
            files.append(file);
    }
    return files;
}

bool acceptsFileDrop(const QMimeData* data) { return !localFileURLs(data).isEmpty(); }

DropHandlers& DropHandlers::shared() {
    static DropHandlers handlers = recording();
    return handlers;
}

std::vector<DropHandlers::Drop>& DropHandlers::lastDrops() {
    static std::vector<Drop> drops;
    return drops;
}

DropHandlers DropHandlers::recording() {
    DropHandlers handlers;
    handlers.dropIntoScene = [](const QList<QUrl>& files, const std::shared_ptr<SceneSlice>& scene) {
        lastDrops().push_back(Drop{files, scene});
    };
    handlers.dropAsNewScene = [](const QList<QUrl>& files) { lastDrops().push_back(Drop{files, {}}); };
    return handlers;
}

} // namespace mbw
