#include "app/Views/Scene/SceneDropHandlers.h"

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWVideo2/Model/Factories/StreamFactories.h"
#include "MBWVideo2/Utils/FileTypes.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

namespace mbw {

namespace {

// Tells, once the drop is over, why pictures of a drop were not taken: a drop must not wait on a modal alert.
void tellRefusedPictures(const QStringList& reasons) {
    if (reasons.isEmpty())
        return;
    Alert alert;
    alert.messageText = reasons.size() == 1 ? QStringLiteral("A picture cannot be added")
                                            : QStringLiteral("%1 pictures cannot be added").arg(reasons.size());
    alert.informativeText = reasons.join(QLatin1Char('\n'));
    platform::DispatchQueue::main()->async(
        [alert = std::move(alert)]() mutable { AlertPresenter::current()->present(std::move(alert), [](AlertResult) {}); });
}

// The inputs the files make, in the files' order; files of other kinds (folders, text) make none. A picture in a
// format the program cannot read makes none either, and is told.
std::vector<StreamRef> inputsFor(const QList<QUrl>& files) {
    std::vector<StreamRef> inputs;
    QStringList refusedPictures;
    for (const QUrl& file : files) {
        QString refusal;
        if (StreamRef stream = StreamFactories::createStreamFromURL(file, &refusal))
            inputs.push_back(std::move(stream));
        else if (representsAnImage(file) && !refusal.isEmpty())
            refusedPictures.append(refusal);
    }
    tellRefusedPictures(refusedPictures);
    return inputs;
}

// Callers hand over a drop's local files already; anything else named here is not opened. A file URL naming
// another host is "local" to QUrl, and its path read here would name some file of this one: the drops' own rule
// decides.
QList<QUrl> localOnly(const QList<QUrl>& files) {
    QMimeData named;
    named.setUrls(files);
    return localFileURLs(&named);
}

} // namespace

QString newSceneNameFor(qsizetype items) {
    return QStringLiteral("Scene for %1 item(s)").arg(items);
}

void dropFilesIntoScene(const QList<QUrl>& files, const std::shared_ptr<SceneSlice>& scene) {
    if (!scene)
        return;
    for (const StreamRef& input : inputsFor(localOnly(files)))
        scene->dispatch(SceneActions::AddStream{input, true}, QStringLiteral("New Stream"));
}

void dropFilesAsNewScene(const QList<QUrl>& files) {
    const auto store = OveltaVidmixStore::shared();
    if (!store)
        return;
    const QList<QUrl> local = localOnly(files);
    // Every file received counts, also those that make no input.
    Scene scene(newSceneNameFor(local.size()), inputsFor(local));
    AppActionHandler(store).sldispatch(SceneListActions::Add{std::move(scene), true}, QStringLiteral("New Scene"));
}

void installDropHandlers() {
    DropHandlers& handlers = DropHandlers::shared();
    handlers.dropIntoScene = dropFilesIntoScene;
    handlers.dropAsNewScene = dropFilesAsNewScene;
}

// ---- ListDropDelegate

bool ListDropDelegate::validate(const QMimeData* data) const {
    return acceptsFileDrop(data);
}

void ListDropDelegate::dropEntered(QDragEnterEvent* event) {
    if (offerFileDrop(event, !validateDrop(event->mimeData())))
        setActive(true);
}

void ListDropDelegate::dropUpdated(QDragMoveEvent* event) {
    offerFileDrop(event);
}

void ListDropDelegate::dropExited() {
    setActive(false);
}

bool ListDropDelegate::drop(QDropEvent* event) {
    dropExited();
    const QList<QUrl> files = takeFileDrop(event);
    if (files.isEmpty())
        return false;
    performDrop(files);
    return true;
}

void DropIntoSceneDelegate::performDrop(const QList<QUrl>& files) {
    if (const auto& handler = DropHandlers::shared().dropIntoScene)
        handler(files, scene_);
}

bool DropAsNewSceneDelegate::validate(const QMimeData* data) const {
    const bool files = ListDropDelegate::validate(data);
    setActive(inView_ && files);
    return files;
}

void DropAsNewSceneDelegate::performDrop(const QList<QUrl>& files) {
    if (const auto& handler = DropHandlers::shared().dropAsNewScene)
        handler(files);
}

} // namespace mbw
