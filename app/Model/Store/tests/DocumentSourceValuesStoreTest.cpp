// What the files of a loaded document give reaches the store's state once read off the main thread: the copies the
// store made meanwhile take it, with no undo step.
#include "AppStoreFixture.h"

#include "app/Model/Store/DocumentSourceValues.h"
#include "app/Model/Store/WorldDocument.h"

#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "Platform/Movie/testing/MediaFiles.h"

#include <QImage>

#include <algorithm>

namespace {

using namespace store_tests;

TEST_F(AppStoreFixture, TheValuesAFileGivesReachTheStoresCopiesWithoutAnUndoStep) {
    const QString path = folder.filePath(QStringLiteral("logo.png"));
    QImage picture(QSize(40, 30), QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(path, "PNG"));
    const Json payload{{"name", "logo"},
                       {"size", "[400,300]"},
                       {"url", *MBWCodableTransform<QUrl>::toJSON(QUrl::fromLocalFile(path))}};
    const StreamRef still = StreamSerializationFactory::createStream(QStringLiteral("StaticImageStream"), payload);
    ASSERT_TRUE(still);
    const StreamRef unchanged = StreamSerializationFactory::createStream(
        QStringLiteral("StaticImageStream"),
        Json{{"name", "same"}, {"size", "[40,30]"}, {"url", *MBWCodableTransform<QUrl>::toJSON(QUrl::fromLocalFile(path))}});
    SceneList list;
    list.addScene(sceneOf(QStringLiteral("One"), {still, unchanged}), true);
    const WorldState state(list);

    // Run by hand once the store is there: making the store drains the main queue, and an answer read that soon
    // would find no store to tell.
    const auto queue = std::make_shared<platform::ManualQueue>("document source values test");
    ASSERT_EQ(DocumentSourceValues::readInBackground(state, DocumentSourceValues::toSharedStore(), queue), 2u);
    auto store = makeStore(state);
    OveltaVidmixStore::setShared(store);
    // As the application's store: only named actions make undo steps.
    store->setOnlyNamedActions(true);
    // The store replaces the stream with a renamed copy before the file is read.
    store->dispatch(*store->worldAction(still, StreamActions::ChangeName{QStringLiteral("renamed")}),
                    QStringLiteral("Rename"));
    const auto copy = std::dynamic_pointer_cast<BaseVisibleImpl>(store->state().latestOf(*still));
    ASSERT_TRUE(copy);
    ASSERT_NE(copy, still);
    EXPECT_EQ(copy->size(), QSizeF(400, 300));
    store->undoManager()->removeAllActions();

    queue->drain();
    platform::DispatchQueue::drainMain();
    clock.settle();

    const auto now = std::dynamic_pointer_cast<BaseVisibleImpl>(store->state().latestOf(*still));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->size(), QSizeF(40, 30));
    EXPECT_EQ(now->name(), QStringLiteral("renamed"));
    // A new state, so that the views hear of the size; none for the stream whose file gave what was stored.
    EXPECT_NE(now, copy) << "the store's state did not change";
    EXPECT_EQ(store->state().latestOf(*unchanged), unchanged);
    EXPECT_EQ(std::dynamic_pointer_cast<BaseVisibleImpl>(unchanged)->size(), QSizeF(40, 30));
    EXPECT_FALSE(store->undoManager()->canUndo()) << store->undoManager()->undoActionName().toStdString();
}

// A scene duplicated (or an input copied) before the files are read holds copies that await the same read under new
// ids: they take the file's values with the stream they were copied from, not the stale ones for the rest of the run.
TEST_F(AppStoreFixture, TheValuesAFileGivesReachADuplicateMadeBeforeTheyArrive) {
    const QString path = folder.filePath(QStringLiteral("logo.png"));
    QImage picture(QSize(40, 30), QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(path, "PNG"));
    const StreamRef still = StreamSerializationFactory::createStream(
        QStringLiteral("StaticImageStream"),
        Json{{"name", "logo"}, {"size", "[400,300]"}, {"url", *MBWCodableTransform<QUrl>::toJSON(QUrl::fromLocalFile(path))}});
    ASSERT_TRUE(still);
    const Scene scene = sceneOf(QStringLiteral("One"), {still});
    SceneList list;
    list.addScene(scene, true);
    const WorldState state(list);

    // Run by hand once the store is there: making the store drains the main queue, and an answer read that soon
    // would find no store to tell.
    const auto queue = std::make_shared<platform::ManualQueue>("document source values test");
    ASSERT_EQ(DocumentSourceValues::readInBackground(state, DocumentSourceValues::toSharedStore(), queue), 1u);
    auto store = makeStore(state);
    OveltaVidmixStore::setShared(store);
    store->setOnlyNamedActions(true);
    store->dispatch(WorldActions::Scenes{SceneListActions::Duplicate{scene}}, QStringLiteral("Duplicate Scene"));
    ASSERT_EQ(store->state().scenes.scenes.size(), 2u);

    queue->drain();
    platform::DispatchQueue::drainMain();
    clock.settle();

    const auto scenes = store->state().scenes.scenes;
    ASSERT_EQ(scenes.size(), 2u);
    for (const Scene& one : scenes) {
        ASSERT_EQ(one.streams.size(), 1u) << one.name.toStdString();
        const auto shown = std::dynamic_pointer_cast<BaseVisibleImpl>(one.streams.front());
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->size(), QSizeF(40, 30)) << one.name.toStdString();
    }
}

// A rate the user sets on a movie before its file is read is newer than the file's: it stays, and the size the file
// gives still comes.
TEST_F(AppStoreFixture, ARateSetBeforeTheFileIsReadStaysAndTheSizeStillComes) {
    const QString path = folder.filePath(QStringLiteral("clip.mp4"));
    platform::testing::writeGreyMovie(path, QSize(96, 64), 5);
    const StreamRef movie = StreamSerializationFactory::createStream(
        QStringLiteral("AVFURLAssetStream"),
        Json{{"name", "clip"}, {"size", "[320,240]"}, {"wantedFps", 12.0}, {"autoPlay", false},
             {"url", *MBWCodableTransform<QUrl>::toJSON(QUrl::fromLocalFile(path))}});
    ASSERT_TRUE(movie);
    SceneList list;
    list.addScene(sceneOf(QStringLiteral("One"), {movie}), true);
    const WorldState state(list);

    const auto queue = std::make_shared<platform::ManualQueue>("document source values test");
    ASSERT_EQ(DocumentSourceValues::readInBackground(state, DocumentSourceValues::toSharedStore(), queue), 1u);
    auto store = makeStore(state);
    OveltaVidmixStore::setShared(store);
    store->setOnlyNamedActions(true);
    store->dispatch(*store->worldAction(movie, StreamActions::ChangeFPS{20.0}), QStringLiteral("Change FPS"));

    queue->drain();
    platform::DispatchQueue::drainMain();
    clock.settle();

    const auto now = std::dynamic_pointer_cast<BaseVideoImpl>(store->state().latestOf(*movie));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->wantedFps(), 20.0);
    EXPECT_EQ(now->size(), QSizeF(96, 64));
}

// A workspace of many scenes whose files changed (a first start after they were replaced) took them as one change
// of the store each, thousands, every one a new state that all its views heard: the window did not answer for
// seconds. They now come as one change, giving the state that telling them one at a time gave.
TEST_F(AppStoreFixture, ManyChangedStreamsReachTheStoreAsOneChangeGivingTheStateOfOneAtATime) {
    constexpr int kScenes = 60;
    const QString picturePath = folder.filePath(QStringLiteral("logo.png"));
    QImage picture(QSize(40, 30), QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(picturePath, "PNG"));
    const QString moviePath = folder.filePath(QStringLiteral("clip.mp4"));
    platform::testing::writeGreyMovie(moviePath, QSize(96, 64), 5);
    const auto url = [](const QString& path) { return *MBWCodableTransform<QUrl>::toJSON(QUrl::fromLocalFile(path)); };
    const auto movie = [&](const char* size) {
        return StreamSerializationFactory::createStream(
            QStringLiteral("AVFURLAssetStream"),
            Json{{"name", "clip"}, {"size", size}, {"wantedFps", 12.0}, {"autoPlay", false}, {"url", url(moviePath)}});
    };
    const auto still = [&](const char* size) {
        return StreamSerializationFactory::createStream(
            QStringLiteral("StaticImageStream"), Json{{"name", "logo"}, {"size", size}, {"url", url(picturePath)}});
    };
    SceneList list;
    for (int i = 0; i < kScenes; ++i) {
        // A movie of another size and rate, one of its own size but another rate, a picture of another size and
        // one whose file gives what was stored.
        std::vector<StreamRef> streams{movie("[320,240]"), movie("[96,64]"), still("[400,300]"), still("[40,30]")};
        for (const StreamRef& stream : streams)
            ASSERT_TRUE(stream);
        list.addScene(sceneOf(QStringLiteral("S%1").arg(i), std::move(streams)), i == 0);
    }
    const WorldState state(list);
    std::vector<DocumentSourceValues::Changed> changed;
    const auto queue = std::make_shared<platform::ManualQueue>("document source values test");
    ASSERT_EQ(DocumentSourceValues::readInBackground(
                  state, [&changed](std::vector<DocumentSourceValues::Changed> all) { changed = std::move(all); },
                  queue),
              std::size_t(4 * kScenes));
    auto store = makeStore(state);
    OveltaVidmixStore::setShared(store);
    store->setOnlyNamedActions(true);
    // What telling them one at a time gives, on a store of its own over the same state.
    auto oneAtATime = makeStore(state);
    queue->drain();
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(changed.size(), std::size_t(3 * kScenes));

    int states = 0;
    auto heard = store->statePublisher().sink([&states](const WorldState&) { ++states; });
    states = 0;
    DocumentSourceValues::toSharedStore()(changed);
    clock.settle();
    EXPECT_EQ(states, 1) << "one change for all the streams";
    EXPECT_FALSE(store->undoManager()->canUndo());

    for (const DocumentSourceValues::Changed& one : changed) {
        if (auto action = oneAtATime->worldAction(one.stream, StreamActions::SetSize{one.size}))
            oneAtATime->dispatch(*action);
        if (one.fps)
            if (auto action = oneAtATime->worldAction(one.stream, StreamActions::ChangeFPS{*one.fps}))
                oneAtATime->dispatch(*action);
    }
    clock.settle();
    const WorldState now = store->state();
    EXPECT_TRUE(now == oneAtATime->state());
    ASSERT_EQ(now.scenes.scenes.size(), std::size_t(kScenes));
    for (const Scene& scene : now.scenes.scenes) {
        SCOPED_TRACE(scene.name.toStdString());
        ASSERT_EQ(scene.streams.size(), 4u);
        for (int index : {0, 1}) {
            const auto video = std::dynamic_pointer_cast<BaseVideoImpl>(scene.streams[std::size_t(index)]);
            ASSERT_TRUE(video);
            EXPECT_EQ(video->size(), QSizeF(96, 64));
            EXPECT_EQ(video->wantedFps(), 10.0);
        }
        for (int index : {2, 3}) {
            const auto visible = std::dynamic_pointer_cast<BaseVisibleImpl>(scene.streams[std::size_t(index)]);
            ASSERT_TRUE(visible);
            EXPECT_EQ(visible->size(), QSizeF(40, 30));
        }
    }
    // As the document writes them: what is saved is the same too.
    EXPECT_EQ(WorldDocument::write(now), WorldDocument::write(oneAtATime->state()));
}

// Once the files are read, any use of an awaiting stream's values (a view drawing it, a state compared) lets go of
// the read: streams told after such a use were taken for ones the user had set a value on, and kept the rate the
// document stored, while copies under other ids (a duplicated scene) took nothing at all. Every stream takes its
// file's values, views drawing them or not, and a rate the user sets afterwards stays.
TEST_F(AppStoreFixture, StreamsToldInLaterTurnsTakeTheirFilesRateUnlessTheUserSetOneMeanwhile) {
    constexpr int kMovies = 24;
    const QString path = folder.filePath(QStringLiteral("clip.mp4"));
    platform::testing::writeGreyMovie(path, QSize(96, 64), 5);
    SceneList list;
    std::vector<StreamRef> movies;
    for (int i = 0; i < kMovies; ++i) {
        movies.push_back(StreamSerializationFactory::createStream(
            QStringLiteral("AVFURLAssetStream"),
            Json{{"name", "clip"}, {"size", "[320,240]"}, {"wantedFps", 12.0}, {"autoPlay", false},
                 {"url", *MBWCodableTransform<QUrl>::toJSON(QUrl::fromLocalFile(path))}}));
        ASSERT_TRUE(movies.back());
        list.addScene(sceneOf(QStringLiteral("S%1").arg(i), {movies.back()}), i == 0);
    }
    const Scene last = list.scenes.back();
    const WorldState state(list);
    std::vector<DocumentSourceValues::Changed> changed;
    const auto queue = std::make_shared<platform::ManualQueue>("document source values test");
    ASSERT_EQ(DocumentSourceValues::readInBackground(
                  state, [&changed](std::vector<DocumentSourceValues::Changed> all) { changed = std::move(all); },
                  queue),
              std::size_t(kMovies));
    auto store = makeStore(state);
    OveltaVidmixStore::setShared(store);
    store->setOnlyNamedActions(true);
    // The last scene duplicated before the files are read: its copy awaits the same read under an id of its own.
    store->dispatch(WorldActions::Scenes{SceneListActions::Duplicate{last}}, QStringLiteral("Duplicate Scene"));
    ASSERT_EQ(store->state().scenes.scenes.size(), std::size_t(kMovies + 1));
    queue->drain();
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(changed.size(), std::size_t(kMovies));

    // As the views do between the turns: every stream of the state drawn, its size and rate read.
    const auto drawAll = [&] {
        for (const Scene& scene : store->state().scenes.scenes)
            for (const StreamRef& stream : scene.streams)
                if (const auto video = std::dynamic_pointer_cast<BaseVideoImpl>(stream))
                    (void)video->size(), (void)video->wantedFps();
    };
    DocumentSourceValues::toSharedStore()(changed);
    drawAll();
    // The user sets the rate of one movie still to be told.
    const StreamRef edited = movies[kMovies - 2];
    store->dispatch(*store->worldAction(edited, StreamActions::ChangeFPS{20.0}), QStringLiteral("Change FPS"));
    for (int turn = 0; turn < 100; ++turn) {
        platform::DispatchQueue::main()->async(drawAll);
        platform::DispatchQueue::drainMain();
    }
    clock.settle();

    int duplicates = 0;
    for (const Scene& scene : store->state().scenes.scenes) {
        ASSERT_EQ(scene.streams.size(), 1u) << scene.name.toStdString();
        const auto video = std::dynamic_pointer_cast<BaseVideoImpl>(scene.streams.front());
        ASSERT_TRUE(video);
        const bool isEdited = video->id() == edited->id();
        const bool known = std::any_of(movies.begin(), movies.end(),
                                       [&](const StreamRef& movie) { return movie->id() == video->id(); });
        duplicates += known ? 0 : 1;
        SCOPED_TRACE(scene.name.toStdString() + (known ? "" : " (the duplicate)"));
        EXPECT_EQ(video->size(), QSizeF(96, 64));
        EXPECT_EQ(video->wantedFps(), isEdited ? 20.0 : 10.0);
    }
    EXPECT_EQ(duplicates, 1);
}

} // namespace
