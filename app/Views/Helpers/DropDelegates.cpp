#include "app/Views/Helpers/DropDelegates.h"

#include <QMimeData>

namespace mbw {

QList<QUrl> localFileURLs(const QMimeData* data) {
    QList<QUrl> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.append(url);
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
