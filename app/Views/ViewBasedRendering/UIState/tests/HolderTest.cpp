// The holder of view states: one state per item and layer context for the rest of the process.

#include "app/Views/ViewBasedRendering/UIState/tests/ViewStateFixture.h"

#include "app/Views/ViewBasedRendering/UIState/AppResources.h"

#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"

#include "testing/ScopedEnvironment.h"

#include <QTemporaryDir>

namespace view_state_tests {
namespace {

class HolderTest : public ViewStateFixture {
protected:
    void SetUp() override {
        ViewStateFixture::SetUp();
        ASSERT_TRUE(cache.isValid());
    }
    TransientStateHolder& holder = TransientStateHolder::shared();
    const LayerContext& workspace = LayerContexts::forWorkspace();
    const LayerContext& rendering = LayerContexts::forRendering();
    // Desk states read their thumbnail when made: never from the user's own caches.
    QTemporaryDir cache;
    testing_support::ScopedEnvironment cacheHome{"XDG_CACHE_HOME", QFile::encodeName(cache.path())};
};

TEST_F(HolderTest, SameStreamAndContextGiveTheSameStateWithItsFirstSlices) {
    const auto first = holder.streamState(stream, settings, workspace);
    const auto otherStream = streamSlice(scene, a);
    const auto otherSettings = videoSettingsSlice(store);
    const auto second = holder.streamState(otherStream, otherSettings, workspace);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->stream, stream);
    EXPECT_EQ(second->settings, settings);

    EXPECT_NE(holder.streamState(stream, settings, rendering), first) << "another context, another state";
    EXPECT_NE(holder.streamState(streamSlice(scene, b), settings, workspace), first) << "another stream";
    EXPECT_EQ(holder.streamStates.size(), 3u);
}

TEST_F(HolderTest, ExistingDeskStateNeverCreates) {
    EXPECT_FALSE(holder.existingDeskState(one, workspace));
    EXPECT_TRUE(holder.streamStates.empty());

    const auto desk = holder.deskState(scene, workspace);
    EXPECT_EQ(holder.existingDeskState(one, workspace), desk);
    EXPECT_FALSE(holder.existingDeskState(one, rendering));
    EXPECT_FALSE(holder.existingDeskState(two, workspace));
    EXPECT_EQ(holder.deskState(sceneSlice(scenes, one), workspace), desk);
    EXPECT_EQ(holder.streamStates.size(), 1u);
}

TEST_F(HolderTest, StateOutlivesItsSceneAndComesBackForTheSameId) {
    const auto desk = holder.deskState(scene, workspace);
    desk->selected.set(true);
    scenes->dispatch(SceneListActions::Remove{one}, QStringLiteral("Delete Scene"));
    clock.settle();
    ASSERT_FALSE(store->state().scenes[one.id()]);
    EXPECT_EQ(holder.existingDeskState(one, workspace), desk);
    // Undo brings the scene back with its id: its tile finds the old state.
    ASSERT_TRUE(store->undoManager()->undo());
    clock.settle();
    const auto back = sceneSlice(scenes, one);
    ASSERT_EQ(back->state().id(), one.id());
    EXPECT_EQ(holder.deskState(back, workspace), desk);
    EXPECT_TRUE(desk->selected.get());
}

TEST_F(HolderTest, EntryOfTheOtherClassIsReplaced) {
    // A stream and a scene that share an id (ids are the caller's to choose).
    const auto desk = holder.deskState(scene, workspace);
    const TransientStateHolder::Key key{one.id(), workspace.id};
    ASSERT_EQ(holder.streamStates.at(key), desk);
    // Pretend the entry is a stream state: the desk lookup treats it as missing.
    const auto streamState = holder.streamState(stream, settings, workspace);
    holder.streamStates[key] = streamState;
    EXPECT_FALSE(holder.existingDeskState(one, workspace));
    const auto made = holder.deskState(scene, workspace);
    EXPECT_NE(made, desk);
    EXPECT_EQ(holder.streamStates.at(key), made);
}

TEST_F(HolderTest, GenericStateAnnouncesEveryWrite) {
    const auto desk = holder.deskState(scene, workspace);
    int announced = 0;
    auto watch = desk->objectWillChange().sink([&](platform::Unit) { ++announced; });
    desk->selected.set(desk->selected.get());
    desk->offsetWhileDragging.set(desk->offsetWhileDragging.get());
    EXPECT_EQ(announced, 2);
}

TEST(AppResourcesTest, OneBuilderForTheProcess) {
    EXPECT_EQ(&AppResources::shared(), &AppResources::shared());
    EXPECT_NE(AppResources::shared().layerBuilder, nullptr);
}

} // namespace
} // namespace view_state_tests
