#pragma once
// Files dropped on the desk (into its scene) or on the storyboard (as a new scene). The views keep the drop flags
// and outlines; what the files become is the scene editors' business, reached through these handlers. Until the
// editors install theirs, the handlers only remember what was dropped (lastDrops()).
//
// Only local files are accepted (a file URL naming another host is none): a drag whose items hold no local file is
// refused.
//
// Main thread only.

#include "app/Model/Store/Slices.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QMimeData;

namespace mbw {

// The local files of a drag, in order; empty when it holds none (remote addresses, text, nothing).
QList<QUrl> localFileURLs(const QMimeData* data);
bool acceptsFileDrop(const QMimeData* data);

// For a widget's or a canvas item's drag events (QDropEvent, QGraphicsSceneDragDropEvent): takes a drag that holds
// local files and refuses any other, saying which; `refused` refuses it whatever it holds.
template <typename DragEvent>
bool offerFileDrop(DragEvent* event, bool refused = false) {
    const bool files = !refused && acceptsFileDrop(event->mimeData());
    if (files)
        event->acceptProposedAction();
    else
        event->ignore();
    return files;
}

// The local files of a drop, taken; none, and the drop refused, when it holds none.
template <typename DropEvent>
QList<QUrl> takeFileDrop(DropEvent* event, bool refused = false) {
    QList<QUrl> files = refused ? QList<QUrl>() : localFileURLs(event->mimeData());
    if (files.isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
    return files;
}

struct DropHandlers {
    // Files dropped on the desk of `scene`.
    std::function<void(const QList<QUrl>& files, const std::shared_ptr<SceneSlice>& scene)> dropIntoScene;
    // Files dropped on the storyboard.
    std::function<void(const QList<QUrl>& files)> dropAsNewScene;

    static DropHandlers& shared();
    // The recording stand-ins (the defaults).
    static DropHandlers recording();

    struct Drop {
        QList<QUrl> files;
        // Null for a new scene. Not owned: in the program the record lasts to the end of the process, and a slice
        // kept there would keep the store past its teardown in main().
        std::weak_ptr<SceneSlice> scene;
    };
    // What the recording stand-ins received, oldest first.
    static std::vector<Drop>& lastDrops();
};

} // namespace mbw
