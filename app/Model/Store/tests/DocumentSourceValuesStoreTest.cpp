// What the files of a loaded document give reaches the store's state once read off the main thread: the copies the
// store made meanwhile take it, with no undo step.
#include "AppStoreFixture.h"

#include "app/Model/Store/DocumentSourceValues.h"

#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include <QImage>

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

    const auto queue = platform::DispatchQueue::makeSerial("document source values test");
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

    queue->sync([] {});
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

} // namespace
