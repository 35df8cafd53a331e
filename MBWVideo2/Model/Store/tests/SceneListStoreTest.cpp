// Whole-state undo over the real scene list.

#include "MBWVideo2/Model/Scene/SceneList.h"
#include "MBWVideo2/Model/Store/UndoManagerReduxStore.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UndoManager.h"

#include <gtest/gtest.h>

#include <variant>

using mbw::Scene;
using mbw::SceneList;

namespace {

// Runs scene-list edits through an undo-aware store and checks that undo and redo bring back whole
// lists, with their selection and desk flag. Tests dispatch actions to a slice; the store runs
// them through the reducer, and results are read back from the slice. Undo and redo are called on
// the store, while menu titles and step counts come from the undo manager both share.
struct AddScene {
    Scene scene;
    bool select;
};
struct RemoveScene {
    Scene scene;
};
struct SelectScene {
    Scene scene;
};
struct ShowOnDesk {
    bool show;
};
using SceneListAction = std::variant<AddScene, RemoveScene, SelectScene, ShowOnDesk>;

// The list arrives by value, so the edits below change only this copy and the caller's list stays
// as it was.
SceneList reduceSceneList(SceneList list, const SceneListAction& action) {
    std::visit(
        [&list](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            // The last branch takes whatever the earlier ones don't, today only ShowOnDesk; a new
            // action type needs its own branch above it.
            if constexpr (std::is_same_v<A, AddScene>)
                list.addScene(a.scene, a.select);
            else if constexpr (std::is_same_v<A, RemoveScene>)
                list.removeScene(a.scene);
            else if constexpr (std::is_same_v<A, SelectScene>)
                list.setSelectedScene(a.scene);
            else
                list.showSelectedOnDesk = a.show;
        },
        action);
    return list;
}

using SceneStore = mbw::UndoManagerReduxStore<SceneListAction, SceneList>;

class SceneListStoreTest : public ::testing::Test {
protected:
    SceneListStoreTest() {
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
        store = SceneStore::create(manager, std::make_shared<platform::CurrentValueSubject<SceneList>>(SceneList{}),
                                   reduceSceneList);
        // An unnamed dispatch now makes no step of its own, which the first test relies on.
        store->setOnlyNamedActions(true);
        slice = store->asUndoableObservableViewModel(SceneList::empty());
    }
    // Queued work runs first, then the steps are dropped, because they hold the store and would
    // keep it alive past the test.
    ~SceneListStoreTest() override {
        clock.settle();
        manager->removeAllActions();
        mbw::Logging::setShared(nullptr);
    }

    std::vector<QString> names() const {
        std::vector<QString> result;
        for (const auto& scene : slice->state().scenes)
            result.push_back(scene.name);
        return result;
    }

    // Declared first, so it is destroyed last, after the manager, store and slice.
    platform::VirtualClock clock;
    std::shared_ptr<platform::UndoManager> manager = std::make_shared<platform::UndoManager>();
    std::shared_ptr<SceneStore> store;
    std::shared_ptr<mbw::UndoableObservableViewModel<SceneListAction, SceneList>> slice;
    Scene first{QStringLiteral("Intro"), {}};
    Scene second{QStringLiteral("Talk"), {}};
};

} // namespace

TEST_F(SceneListStoreTest, UndoWalksBackThroughWholeListsWithTheirSelection) {
    slice->dispatch(AddScene{first, true}, QStringLiteral("Add Scene"));
    slice->dispatch(AddScene{second, true}, QStringLiteral("Add Scene"));
    slice->dispatch(SelectScene{first}); // unnamed: goes with the step before it
    slice->dispatch(ShowOnDesk{true});
    slice->dispatch(RemoveScene{second}, QStringLiteral("Delete Scene"));
    EXPECT_EQ(names(), (std::vector<QString>{"Intro"}));
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo Delete Scene");

    // Restores the list as it stood just before the delete. Going back only to the second add
    // would leave Talk selected and the desk flag false.
    store->undo();
    EXPECT_EQ(names(), (std::vector<QString>{"Intro", "Talk"}));
    EXPECT_EQ(slice->state().selectedSceneID, first.id()) << "back to the state after the unnamed selection";
    EXPECT_TRUE(slice->state().showSelectedOnDesk);

    // Takes back three dispatches at once: adding Talk, selecting Intro and showing on desk.
    store->undo();
    EXPECT_EQ(names(), (std::vector<QString>{"Intro"}));
    EXPECT_EQ(slice->state().selectedSceneID, first.id());
    EXPECT_FALSE(slice->state().showSelectedOnDesk);

    store->undo();
    EXPECT_EQ(slice->state(), SceneList::empty());
    EXPECT_FALSE(manager->canUndo()) << "the empty list at launch is no step";

    // Two of the three undone steps are replayed, so the delete is still waiting to be redone.
    store->redo();
    store->redo();
    EXPECT_EQ(names(), (std::vector<QString>{"Intro", "Talk"}));
    EXPECT_EQ(slice->state().selectedSceneID, first.id());
    EXPECT_TRUE(slice->state().showSelectedOnDesk);
    EXPECT_EQ(manager->redoMenuItemTitle(), "Redo Delete Scene");
}

TEST_F(SceneListStoreTest, SelectingTheSelectedSceneAgainChangesNothing) {
    slice->dispatch(AddScene{first, true}, QStringLiteral("Add Scene"));
    int heard = 0;
    // Subscribing delivers the current list at once, so heard is already 1 before the dispatch.
    auto token = store->statePublisher().sink([&](const SceneList&) { ++heard; });
    slice->dispatch(SelectScene{first}, QStringLiteral("Select Scene"));
    EXPECT_EQ(heard, 1) << "only the replay on subscription";
    EXPECT_EQ(manager->undoCount(), 1u);
    // The named dispatch set "Select Scene" on the manager first, yet the title still belongs to
    // the last real step.
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo Add Scene");
}
