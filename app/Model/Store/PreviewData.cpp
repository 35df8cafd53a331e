#include "app/Model/Store/PreviewData.h"

#include "app/Model/Store/Slices.h"
#include "app/Model/Store/StoreDefaults.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/StandardFolders.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QUrl>

#include <source_location>

namespace mbw {

// ---- MetadataQuery

void MetadataQuery::start() {
    MBW_ASSERT_MAIN_QUEUE();
    // The flag is never cleared, so a query runs once: starting it again does nothing, even after
    // stop().
    if (started_)
        return;
    started_ = true;
    // The weak capture means a query released before this turn reports nothing.
    platform::DispatchQueue::main()->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        // Checked at delivery, so a stop() made after start() but before this turn still silences
        // the report.
        if (self && !self->stopped_ && self->didFinishGathering)
            self->didFinishGathering();
    });
}

void MetadataQuery::stop() {
    MBW_ASSERT_MAIN_QUEUE();
    stopped_ = true;
}

// ---- MockPictureFinder

MockPictureFinder::MockPictureFinder(std::shared_ptr<MetadataQuery> query, std::shared_ptr<SceneSlice> scene)
    : query_(std::move(query)), scene_(std::move(scene)) {}

void MockPictureFinder::startSearch() {
    MBW_ASSERT_MAIN_QUEUE();
    query_->searchScopes = {QStringLiteral("LocalComputer"), QStringLiteral("IndexedLocalComputer")};
    query_->predicate = QStringLiteral("FSName ==[c] 'MockPreview.png'");
    // Starting before the handler is set works only because the report waits for a later
    // main-queue turn.
    query_->start();
    // One gathering pass is all the preview wants; the query holds itself weakly here. Nothing reads what was
    // gathered, so the slice goes with the search.
    query_->didFinishGathering = [weak = std::weak_ptr<MetadataQuery>(query_), finder = weak_from_this()] {
        if (const auto query = weak.lock())
            query->stop();
        // Breaks the ring of store, finder and slice.
        if (const auto self = finder.lock())
            self->scene_.reset();
    };
}

// The caller must keep the result: the finder alone owns its query, and dropping it ends the
// search unreported.
std::shared_ptr<MockPictureFinder> startMockPictureFinder(const std::shared_ptr<SceneSlice>& scene) {
    auto finder = std::make_shared<MockPictureFinder>(std::make_shared<MetadataQuery>(), scene);
    finder->startSearch();
    return finder;
}

// ---- Preview scenes and store

QString previewTestAssetFolder() {
    const auto defaults = platform::UserDefaults::standard();
    QString folder = defaults->stringForKey(QString::fromLatin1(kPreviewTestAssetFolder))
                         .value_or(QString::fromLatin1(kDefaultPreviewTestAssetFolder));
    // value_or covers only a missing key; a stored empty string is caught here.
    if (folder.isEmpty())
        folder = QString::fromLatin1(kDefaultPreviewTestAssetFolder);
    // With home "/Users/me", "~/Clips" becomes "/Users/me/Clips/"; "~other/Clips" keeps its tilde.
    if (folder == QLatin1String("~") || folder.startsWith(QLatin1String("~/"))) {
        try {
            // If home() throws, the assignment never happens and the folder keeps its "~".
            folder = platform::StandardFolders::home() + folder.mid(1);
        } catch (const platform::FolderError&) {
        }
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

Scene makeMockScene(const QString& name, const QString& file) {
    const QUrl url = QUrl::fromLocalFile(previewTestAssetFolder() + file);
    return Scene(name, {std::make_shared<AVFURLAssetStream>(file, url)});
}

std::shared_ptr<OveltaVidmixStore> mockStore(bool select) {
    MBW_ASSERT_MAIN_QUEUE();
    const auto store = OveltaVidmixStore::makeDefaultStore();
    const auto scenes = sceneListSlice(store);
    StoreDefaults::addAllConnectedScreens(scenes, QSizeF(1280, 720));

    // The default argument is evaluated at the call, so each action carries the line of its own
    // here().
    const auto here = [](std::source_location where = std::source_location::current()) {
        return ActionSource{where.file_name(), "mockStore(_:)", static_cast<int>(where.line()), std::nullopt};
    };
    const Scene sunny = OveltaVidmixStore::mockScene(QStringLiteral("Sunny!"), QStringLiteral("Sun Unicorns.mov"));
    store->dispatch(WorldActions::Scenes{SceneListActions::Add{sunny, select}}, here());
    store->findMockPicture(sceneSlice(scenes, sunny));

    const Scene meaning =
        OveltaVidmixStore::mockScene(QStringLiteral("What does it mean"), QStringLiteral("Unicorns.png"));
    store->dispatch(WorldActions::Scenes{SceneListActions::Add{meaning, false}}, here());
    return store;
}

} // namespace mbw
